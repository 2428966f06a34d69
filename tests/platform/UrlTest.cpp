#include "platform/Url.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TempDir.h"

using platform::Url;

using testing_support::lines;

namespace {

Url mustParse(std::string_view text) {
    auto url = Url::parse(text);
    if (!url) {
        ADD_FAILURE() << "did not parse: " << text;
        return Url::fileUrl("/");
    }
    return *url;
}

const char* const kRfcBase = "http://a/b/c/d;p?q";

// RFC 3986, section 5.4.1 and 5.4.2: reference and the expected target.
const std::vector<std::pair<std::string, std::string>> kRfcExamples = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    // abnormal
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},  // strict parsers; Python keeps the older reading
};

}  // namespace

TEST(Url, ResolvesTheRfcExamples) {
    Url base = mustParse(kRfcBase);
    for (const auto& [reference, expected] : kRfcExamples) {
        auto resolved = Url::parse(reference, base);
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->absoluteString(), expected) << reference;
    }
    // The RFC removes dot segments from a reference's own authority path too (Python does not).
    EXPECT_EQ(Url::parse("//g/x/../y", base)->absoluteString(), "http://g/y");
    EXPECT_EQ(Url::parse("https://c/./x/../y?z", base)->absoluteString(), "https://c/y?z");
    // A result whose path would begin with "//" without an authority keeps reading back as a path.
    auto noAuthority = Url::parse("..//g", mustParse("x:/a/b"));
    ASSERT_TRUE(noAuthority);
    EXPECT_EQ(noAuthority->absoluteString(), "x:/.//g");
    EXPECT_EQ(Url::parse(noAuthority->absoluteString())->host(), "");
}

TEST(Url, ResolvesAsPythonsUrljoinDoes) {
    const std::vector<std::string> bases = {kRfcBase,
                                            "http://h.example:8080/v2/",
                                            "http://h.example/v2",
                                            "https://h.example",
                                            "http://user:pw@[::1]:81/a/b?c=d#e",
                                            "file:///tmp/dir/file.txt"};
    std::vector<std::string> references = {
        "share/add/ak/uid/",
        "/share/token/ak/?ud_get=q+8/Zw==",
        "bar/get/ak/?ud_get=AB+/cd%2F==&x=1",
        "../up/./down/../x?q=a[x][]=3",
        "//other.example:99/p",
        "https://abs.example/x/y",
        "?only=query",
        "#frag",
        "a/b/c/../../../..",
        "%7Euser/na%20me",
        ".././../g/",
    };
    for (const auto& [reference, expected] : kRfcExamples) {
        if (reference != "http:g" && reference != "") {
            references.push_back(reference);
        }
    }
    std::string input;
    std::vector<std::string> ours;
    for (const auto& b : bases) {
        Url base = mustParse(b);
        for (const auto& r : references) {
            input += b + "\t" + r + "\n";
            auto resolved = Url::parse(r, base);
            ASSERT_TRUE(resolved) << r;
            ours.push_back(resolved->absoluteString());
        }
    }
    auto theirs =
        lines(testing_support::runPython("import sys\n"
                                         "from urllib.parse import urljoin\n"
                                         "for line in sys.stdin:\n"
                                         "    b, r = line.rstrip('\\n').split('\\t')\n"
                                         "    print(urljoin(b, r))\n",
                                         input));
    ASSERT_EQ(theirs.size(), ours.size());
    auto cases = lines(input);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i], theirs[i]) << cases[i];
    }
}

TEST(Url, ComponentsAgreeWithPythonsUrlsplit) {
    const std::vector<std::string> urls = {
        "http://h.example/share/auth/ak/uid?ud_get=q+8/Zw==&via=sina#top",
        "HTTPS://User%40Name:p%3Ass@h.example:8443/a%20b/c?",
        "http://[2001:db8::7]:443/x",
        "ftp://h/",
        "http://h:/empty-port",
        "file:///tmp/a%20file.txt",
        "mailto:someone@example.com",
        "relative/path?q=1#f",
        "//host.only",
        "?q",
        "",
    };
    std::string input;
    for (const auto& u : urls) {
        input += u + "\n";
    }
    auto theirs = lines(testing_support::runPython(
        "import sys\n"
        "from urllib.parse import urlsplit, unquote\n"
        "for line in sys.stdin:\n"
        "    s = urlsplit(line.rstrip('\\n'))\n"
        "    u = '-' if s.username is None else unquote(s.username)\n"
        "    p = '-' if s.password is None else unquote(s.password)\n"
        "    print('|'.join([s.scheme, s.hostname or '', str(s.port), u, p, s.path,\n"
        "                    s.query, s.fragment]))\n",
        input));
    ASSERT_EQ(theirs.size(), urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        Url url = mustParse(urls[i]);
        std::string scheme = url.scheme();
        for (char& c : scheme) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::string host = url.host();
        for (char& c : host) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::string ours =
            scheme + "|" + host + "|" + (url.port() ? std::to_string(*url.port()) : "None") + "|" +
            url.user().value_or("-") + "|" + url.password().value_or("-") + "|" + url.rawPath() +
            "|" + url.query().value_or("") + "|" + url.fragment().value_or("");
        EXPECT_EQ(ours, theirs[i]) << urls[i];
        EXPECT_EQ(url.absoluteString(), urls[i]);  // kept as written
    }
}

TEST(Url, QueryAndFragmentKeepTheirTextExactly) {
    const std::string query = "ud_get=q+8/Zw==&a[x][]=3&b=%2B%2f";
    Url url = mustParse("http://h/share/add/?" + query);
    EXPECT_EQ(url.query(), query);
    EXPECT_EQ(url.absoluteString(), "http://h/share/add/?" + query);
    auto resolved = Url::parse("token/?" + query + "#f+/=", mustParse("http://h/v2/"));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->query(), query);
    EXPECT_EQ(resolved->fragment(), "f+/=");
    EXPECT_EQ(resolved->absoluteString(), "http://h/v2/token/?" + query + "#f+/=");

    // Present but empty differs from absent: a serializer appends "&" to the first, "?" to the
    // other.
    EXPECT_EQ(mustParse("http://h/p?").query(), "");
    EXPECT_FALSE(mustParse("http://h/p").query().has_value());
}

TEST(Url, TextThatIsNoUrlGivesNone) {
    for (const char* bad : {
             "http://h/a b",     // space
             "http://h/中文",    // not ASCII
             "http://h/%zz",     // malformed escape
             "http://h/%4",      // cut escape
             "1abc:x",           // not a scheme, and a colon in a first relative segment
             "ht tp://h/",       //
             "http://[::1/x",    // unclosed IP literal
             "http://[zz::1]/",  // not an IPv6 address
             "http://[::1]x/",   // junk after the literal
             "http://h:99999/",  // port out of range
             "http://h:65536/",  // one past the largest port
             "http://h:8x/",     // port not a number
             "http://us@er@h/",  // "@" in the host
             "http://h/p#a#b",   // second "#"
             "http://h/<x>",     //
             "http://h/a\\b",    //
             "http://h/{x}",     //
             "http://h/a|b",     //
             "http://h/[x]",     // brackets are allowed only in a query or fragment
             "http://h/\x01",    //
         }) {
        EXPECT_FALSE(Url::parse(bad).has_value()) << bad;
        EXPECT_FALSE(Url::parse(bad, mustParse(kRfcBase)).has_value()) << bad;
    }
}

TEST(Url, RandomTextNeverCrashesAndReadsBackAsWritten) {
    const std::string alphabet = "ab:/?#[]@!$&'()*+,;=%2F.-_~ \x7f\xc3\xa9\\|{}09";
    std::mt19937 generator(20240601);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    Url base = mustParse(kRfcBase);
    int parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (int n = length(generator); n > 0; --n) {
            text += alphabet[pick(generator)];
        }
        if (auto url = Url::parse(text)) {
            ++parsed;
            ASSERT_EQ(url->absoluteString(), text);
            auto again = Url::parse(base.resolve(*url).absoluteString());
            ASSERT_TRUE(again) << text;  // what resolution makes is a URL again
        }
    }
    EXPECT_GT(parsed, 100);
}

TEST(Url, PathIsDecodedAndItsLastComponentFound) {
    Url url = mustParse("http://h/oauth/call%20back/");
    EXPECT_EQ(url.path(), "/oauth/call back/");
    EXPECT_EQ(url.rawPath(), "/oauth/call%20back/");
    EXPECT_EQ(url.lastPathComponent(), "call back");
    EXPECT_EQ(mustParse("file:///tmp/scratch.tiff").lastPathComponent(), "scratch.tiff");
    EXPECT_EQ(mustParse("http://h/").lastPathComponent(), "/");
    EXPECT_EQ(mustParse("http://h").lastPathComponent(), "");
    EXPECT_EQ(mustParse("http://h/a?b/c").lastPathComponent(), "a");
}

TEST(Url, AppendingAComponentAddsOneSegment) {
    // A base URL with a path gains its trailing "/" by an empty component; one without a path,
    // or with the "/" already, keeps its text.
    auto normalised = [](const Url& url) {
        return !url.rawPath().empty() && !url.absoluteString().ends_with('/')
                   ? url.appendingPathComponent("")
                   : url;
    };
    EXPECT_EQ(normalised(mustParse("http://h/v2")).absoluteString(), "http://h/v2/");
    EXPECT_EQ(normalised(mustParse("http://h/v2/")).absoluteString(), "http://h/v2/");
    EXPECT_EQ(normalised(mustParse("http://h")).absoluteString(), "http://h");

    EXPECT_EQ(mustParse("http://h").appendingPathComponent("a").absoluteString(), "http://h/a");
    EXPECT_EQ(mustParse("http://h/a?q=1#f").appendingPathComponent("b c%").absoluteString(),
              "http://h/a/b%20c%25?q=1#f");
    Url deeper = mustParse("file:///tmp/").appendingPathComponent("x/y#?.png");
    EXPECT_EQ(deeper.absoluteString(), "file:///tmp/x/y%23%3F.png");
    EXPECT_EQ(deeper.path(), "/tmp/x/y#?.png");
    EXPECT_EQ(deeper.lastPathComponent(), "y#?.png");

    // A component that would read back as a scheme or an authority gets a dot segment in front.
    auto readsBack = [](const Url& url) {
        auto again = Url::parse(url.absoluteString());
        return again && again->scheme() == url.scheme() && again->host() == url.host() &&
               again->rawPath() == url.rawPath();
    };
    Url colon = mustParse("").appendingPathComponent("http:x");
    EXPECT_EQ(colon.absoluteString(), "./http:x");
    EXPECT_TRUE(readsBack(colon));
    Url slashes = mustParse("/").appendingPathComponent("/evil.host/p");
    EXPECT_EQ(slashes.absoluteString(), "/.//evil.host/p");
    EXPECT_TRUE(readsBack(slashes));
    EXPECT_TRUE(readsBack(mustParse("a:/").appendingPathComponent("/x")));
}

TEST(Url, TheLargestPortIsRead) {
    EXPECT_EQ(mustParse("http://h:65535/").port(), 65535);
    EXPECT_EQ(mustParse("http://h:00080/").port(), 80);
}

// Whatever is appended stays path: it never turns into a host or a scheme when the text is
// read back.
TEST(Url, AppendedComponentsNeverBecomeAnAuthorityOrAScheme) {
    Url evil = mustParse("s:").appendingPathComponent("//evil.example");
    Url again = mustParse(evil.absoluteString());
    EXPECT_EQ(again.host(), "");
    EXPECT_EQ(again.scheme(), "s");
    EXPECT_EQ(evil.lastPathComponent(), "evil.example");
    EXPECT_EQ(mustParse("s:/").appendingPathComponent("/evil.example").absoluteString(),
              "s:/.//evil.example");
    EXPECT_EQ(mustParse("").appendingPathComponent("a:b").absoluteString(), "./a:b");

    const std::vector<std::string> bases = {"s:", "s:/", "s:a", "http://h", "http://h/", "file:///",
                                            "",   "x",   "/",   "?q",       "#f"};
    const std::vector<std::string> components = {"//evil.example", "/", "",      "a:b", "//",
                                                 "/a:b//c",        ":", "..//x", "@h:1"};
    for (const auto& baseText : bases) {
        const Url base = mustParse(baseText);
        for (const auto& component : components) {
            const Url appended = base.appendingPathComponent(component);
            const auto read = Url::parse(appended.absoluteString());
            ASSERT_TRUE(read) << baseText << " + " << component;
            EXPECT_EQ(read->scheme(), base.scheme()) << appended.absoluteString();
            EXPECT_EQ(read->host(), base.host()) << appended.absoluteString();
            EXPECT_EQ(read->rawPath(), appended.rawPath()) << appended.absoluteString();
            EXPECT_EQ(read->query(), base.query()) << appended.absoluteString();
            EXPECT_EQ(read->fragment(), base.fragment()) << appended.absoluteString();
        }
    }
}

TEST(Url, FileUrlsCarryAnyPathAndReadBack) {
    testing_support::TempDir dir;
    const std::vector<std::string> paths = {
        dir.path().string() + "/plain.jpg",
        "/tmp/with space/and%percent/#hash?query;semi",
        "/tmp/中文/文件.png",
        "/",
    };
    std::string input;
    for (const auto& p : paths) {
        Url url = Url::fileUrl(p);
        EXPECT_TRUE(url.isFileUrl());
        EXPECT_EQ(url.path(), p);
        ASSERT_TRUE(Url::parse(url.absoluteString())) << url.absoluteString();
        input += url.absoluteString() + "\n";
    }
    // Python reads the same path back from our text.
    auto theirs =
        lines(testing_support::runPython("import sys\nfrom urllib.parse import urlsplit, unquote\n"
                                         "for line in sys.stdin:\n"
                                         "    s = urlsplit(line.strip())\n"
                                         "    print(s.scheme, unquote(s.path))\n",
                                         input));
    ASSERT_EQ(theirs.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(theirs[i], "file " + paths[i]);
    }
    EXPECT_EQ(Url::fileUrl("rel/x.txt").path(),
              (std::filesystem::current_path() / "rel/x.txt").string());
    EXPECT_TRUE(mustParse("FILE:/etc/hosts").isFileUrl());
    EXPECT_FALSE(mustParse("http://h/file").isFileUrl());
}

TEST(Url, ResolutionTakesTheAuthorityWholeFromWhereItComes) {
    auto moved = Url::parse("//u:p@[::1]:81/z", mustParse("http://h:80/a"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->host(), "::1");
    EXPECT_EQ(moved->port(), 81);
    EXPECT_EQ(moved->user(), "u");
    EXPECT_EQ(moved->password(), "p");
    auto kept = Url::parse("z?q", mustParse("http://u@h:80/a"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->absoluteString(), "http://u@h:80/z?q");
    EXPECT_EQ(kept->port(), 80);
}

// Copies of a Url share their components: whatever is made from a copy is a Url of its own.
TEST(Url, CopiesStayApartFromWhatIsMadeOfThem) {
    std::optional<Url> original = mustParse("http://user:pw@example.com:8080/v2/items?q=1#top");
    Url copy = *original;
    EXPECT_EQ(copy, *original);
    Url appended = copy.appendingPathComponent("more");
    Url resolved = copy.resolve(mustParse("../other?x"));
    EXPECT_EQ(appended.absoluteString(), "http://user:pw@example.com:8080/v2/items/more?q=1#top");
    EXPECT_EQ(resolved.absoluteString(), "http://user:pw@example.com:8080/other?x");
    for (const Url* url : {&copy, &*original}) {
        EXPECT_EQ(url->absoluteString(), "http://user:pw@example.com:8080/v2/items?q=1#top");
        EXPECT_EQ(url->rawPath(), "/v2/items");
        EXPECT_EQ(url->query(), "q=1");
    }
    EXPECT_NE(appended, copy);

    // What an accessor hands out lives as long as the Url it came from, whatever other copies do.
    const std::string& text = copy.absoluteString();
    const std::optional<std::string>& user = copy.user();
    original.reset();
    appended = resolved;
    EXPECT_EQ(text, "http://user:pw@example.com:8080/v2/items?q=1#top");
    EXPECT_EQ(user, "user");
}

TEST(Url, AMovedFromUrlReadsAsEmptyAndTakesANewValue) {
    Url from = mustParse("https://h/a?b#c");
    Url to = std::move(from);
    EXPECT_EQ(to.absoluteString(), "https://h/a?b#c");
    // What a moved-from Url reads is what is checked here.
    EXPECT_EQ(from.absoluteString(), "");
    EXPECT_EQ(from.scheme(), "");
    EXPECT_EQ(from.host(), "");
    EXPECT_FALSE(from.port() || from.user() || from.query() || from.fragment());
    EXPECT_EQ(from.path(), "");
    EXPECT_EQ(from.lastPathComponent(), "");
    EXPECT_EQ(from, mustParse(""));
    EXPECT_EQ(from.appendingPathComponent("x").absoluteString(), "x");
    EXPECT_EQ(from.resolve(mustParse("http://h/p")).absoluteString(), "http://h/p");
    from = to;
    EXPECT_EQ(from, to);
    Url again = std::move(to);
    to = std::move(again);
    EXPECT_EQ(to.absoluteString(), "https://h/a?b#c");
}

TEST(Url, CopiesAreMadeReadAndDroppedOnManyThreadsAtOnce) {
    const Url shared = mustParse("http://127.0.0.1:8080/api/v1/items?page=2");
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared, &mismatches, t] {
            for (int i = 0; i < 500; ++i) {
                Url copy = shared;
                Url longer = copy.appendingPathComponent(std::to_string(i));
                Url moved = std::move(copy);
                copy = longer.resolve(mustParse(".."));
                if (moved != shared || moved.host() != "127.0.0.1" ||
                    longer.lastPathComponent() != std::to_string(i) ||
                    copy.absoluteString() != "http://127.0.0.1:8080/api/v1/") {
                    ++mismatches[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    EXPECT_EQ(shared.absoluteString(), "http://127.0.0.1:8080/api/v1/items?page=2");
}

TEST(PercentEscapes, DecodeLeavesMalformedEscapesAndTellsThemApart) {
    EXPECT_EQ(platform::percentDecode("a%20b%2Bc%E4%BD%A0"), "a b+c\xE4\xBD\xA0");
    EXPECT_EQ(platform::percentDecode("100%"), "100%");
    EXPECT_EQ(platform::percentDecode("%zz%4"), "%zz%4");
    EXPECT_TRUE(platform::hasValidPercentEscapes("a%20b"));
    EXPECT_FALSE(platform::hasValidPercentEscapes("100%"));
    EXPECT_FALSE(platform::hasValidPercentEscapes("%4"));
    EXPECT_FALSE(platform::hasValidPercentEscapes("%g0"));
}

TEST(PercentEscapes, EncodeMatchesPythonQuoteWithTheSameSafeCharacters) {
    std::string everyByte;
    for (int c = 0; c < 256; ++c) {
        everyByte += static_cast<char>(c);
    }
    // Python's quote always keeps "-._~", so each set holds them.
    const std::vector<std::string> keeps = {"-._~", "-._~/", "-._~%", "-._~!$&'()*+,;=:@/",
                                            "-._~!\"#$%&'()*+,/:;<=>?@[\\]^`{|} "};
    const std::vector<std::string> texts = {"", "a b&c=d/e?f#g%h+i", "分享 ✓", everyByte};
    std::string input;
    for (const auto& keep : keeps) {
        for (const auto& text : texts) {
            input += testing_support::hexOf(keep) + " " + testing_support::hexOf(text) + "\n";
        }
    }
    const auto theirs = lines(testing_support::runPython(R"(
import sys, urllib.parse
for line in sys.stdin.read().splitlines():
    keep, text = line.split(" ")
    print(urllib.parse.quote(bytes.fromhex(text), safe=bytes.fromhex(keep).decode()) + "|")
)",
                                                         input));
    ASSERT_EQ(theirs.size(), keeps.size() * texts.size());
    std::size_t i = 0;
    for (const auto& keep : keeps) {
        for (const auto& text : texts) {
            EXPECT_EQ(platform::percentEncode(text, keep) + "|", theirs[i++]) << "keep " << keep;
        }
    }
}

TEST(PercentEscapes, EncodeKeepsOnlyWhatItIsToldAndNeverANul) {
    EXPECT_EQ(platform::percentEncode("Az09-._~", ""), "Az09%2D%2E%5F%7E");
    EXPECT_EQ(platform::percentEncode(std::string("a\0b", 3), std::string("\0", 1)), "a%00b");
    // Bytes beyond ASCII stand when asked, as file names on disk keep them.
    EXPECT_EQ(platform::percentEncode("\xE5\x88\x86/", "\xE5\x88"), "\xE5\x88%86%2F");
}
