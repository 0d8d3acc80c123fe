// The publisher's pages without a socket: sessions, the handlers behind
// each page, /metrics and the per-minute refusal line.
#include "net/update_check.h"
#include "platform/hex.h"
#include "platform/signature.h"
#include "server/admin/admin_session.h"
#include "server/admin/admin_site.h"
#include "server/admin/admin_texts.h"
#include "server/admin/metrics.h"
#include "server/comments/comment_export.h"
#include "server/http/routes.h"
#include "server/http/web.h"
#include "server/pages/admin_pages.h"
#include "server/pages/html.h"
#include "server/pages/page_texts.h"
#include "server/release/agent.h"
#include "server/release/release.h"
#include "server/release/release_signing.h"
#include "server/store/store.h"
#include "server/store/store_texts.h"
#include "server/support/clock.h"
#include "server/support/fd.h"
#include "server/support/state_files.h"
#include "server/support/time_text.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace pelvoran;
using namespace pelvoran::server;
using namespace std::chrono_literals;

// The publisher's pages in-process, on a real database in a fresh state
// directory, through a session opened with a sign-in code as a browser would.
namespace {

// An admin token as older servers kept it, which signed in as often as used.
constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
constexpr char kMetricsToken[] = "fedcba9876543210fedcba9876543210";
constexpr char kHost[] = "admin.example:8081";
constexpr char kSignIn[] = "sudo pelvoran-server admin-url --state /srv/状态";

std::string headerOf(const WebResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name)
            return v;
    return "";
}

std::string freshDirectory() {
    std::string dir = (std::filesystem::temp_directory_path() / "pelvoran-admin-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return dir;
}

class AdminPages : public ::testing::Test {
protected:
    AdminPages()
        : state_(freshDirectory()),
          site_(state_, use_, metrics_, kSignIn, "", kMetricsToken, "", clock_) {}
    ~AdminPages() override { std::filesystem::remove_all(state_); }

    WebRequest request(const std::string& method, const std::string& path) const {
        WebRequest r;
        r.method = method;
        r.path = path;
        r.cookie = cookie_;
        r.host = kHost;
        r.origin = method == "POST" ? std::string("http://") + kHost : "";
        return r;
    }
    WebResponse get(const std::string& path, std::map<std::string, std::string> query = {}) {
        WebRequest r = request("GET", path);
        r.query = std::move(query);
        return site_.handle(r, findRoute(true, r.method, r.path).route);
    }
    WebResponse post(const std::string& path, const std::string& body) {
        WebRequest r = request("POST", path);
        r.body = "csrf=" + csrf_ + "&" + body;
        return site_.handle(r, findRoute(true, r.method, r.path).route);
    }
    /// The page a 303 sends the browser to.
    WebResponse follow(const WebResponse& redirect) {
        const std::string to = headerOf(redirect, "Location");
        const auto mark = to.find('?');
        return get(to.substr(0, mark), mark == std::string::npos
                                           ? std::map<std::string, std::string>()
                                           : parseForm(std::string_view(to).substr(mark + 1)));
    }
    Database database() const {
        return Database((std::filesystem::path(state_) / kDatabaseFile).string());
    }

    /// A new sign-in code, as admin-url makes it.
    std::string mint() const {
        return AdminSessions(databasePath(state_), AdminSessions::Limits(), clock_).mint();
    }

    /// Trades a new sign-in code for a session cookie; the response to the
    /// trade.
    WebResponse login(const std::string& path, std::map<std::string, std::string> query = {}) {
        query[kSignInField] = mint();
        WebRequest r;
        r.method = "GET";
        r.path = path;
        r.query = std::move(query);
        r.host = kHost;
        const WebResponse answer = site_.handle(r, findRoute(true, r.method, r.path).route);
        const std::string set = headerOf(answer, "Set-Cookie");
        cookie_ = set.substr(0, set.find(';'));
        const std::string form = get("/release").body;
        const std::string mark = "name=\"csrf\" value=\"";
        const auto at = form.find(mark);
        csrf_ = at == std::string::npos ? "" : form.substr(at + mark.size(), 64);
        return answer;
    }

    void addComments(int n) {
        Database db((std::filesystem::path(state_) / kDatabaseFile).string());
        std::vector<NewComment> comments;
        for (int i = 0; i < n; ++i)
            comments.push_back({u"留言 " + fromUtf8Lenient(std::to_string(i)), "", kFromWeb,
                                std::chrono::sys_seconds(std::chrono::seconds(1000 + i))});
        db.comments().insert(comments);
    }
    std::int64_t unread() {
        return Database((std::filesystem::path(state_) / kDatabaseFile).string())
            .comments()
            .unreadCount();
    }

    const std::string state_;
    FieldCounter use_;
    Metrics metrics_;
    SettableClock clock_{std::chrono::sys_days(std::chrono::year(2026) / 12 / 1)};
    AdminSite site_;
    std::string cookie_;
    std::string csrf_;
};

} // namespace

TEST_F(AdminPages, EveryPageNumberShowsAPageThereIs) {
    addComments(120); // three pages of 50
    login("/comments");
    const struct {
        const char* page;
        int shown;
    } cases[] = {
        {"0", 1},
        {"-1", 1},
        {"1", 1},
        {"2", 2},
        {"3", 3},
        {"4", 3},
        {"9223372036854775807", 3},
        {"-9223372036854775808", 1},
        {"9999999999999999999999", 3},
        {"-9999999999999999999999", 1},
        {"1e9", 1},
        {" 2", 1},
        {"2 ", 1},
        {"+2", 1},
        {"0x2", 1},
        {"", 1},
    };
    for (const auto& c : cases) {
        const WebResponse r = get("/comments", {{"page", c.page}});
        EXPECT_EQ(r.status, 200u) << c.page;
        EXPECT_NE(r.body.find("第 " + std::to_string(c.shown) + "/3 页"), std::string::npos)
            << c.page;
        EXPECT_NE(r.body.find("<ol class=\"comments\">"), std::string::npos) << c.page;
    }
}

TEST_F(AdminPages, MarkingTakesOnlyTheNumberOfAComment) {
    addComments(3);
    login("/comments");
    const struct {
        const char* id;
        const char* read;
        unsigned status;
    } cases[] = {
        {"0", "1", 400},
        {"-1", "1", 400},
        {"9223372036854775807", "1", 404},
        {"-9223372036854775808", "1", 400},
        {"9999999999999999999999", "1", 400},
        {"1e9", "1", 400},
        {" 1", "1", 400},
        {"1 ", "1", 400},
        {"", "1", 400},
        {"1", "", 400},
        {"1", "2", 400},
        {"2", "1", 303},
    };
    for (const auto& c : cases) {
        const WebResponse r =
            post("/comments/mark", std::string("id=") + c.id + "&read=" + c.read + "&back=");
        EXPECT_EQ(r.status, c.status) << c.id << " read=" << c.read;
    }
    EXPECT_EQ(unread(), 2); // only #2 was marked
}

// Nothing goes before the publisher has seen what goes: GET only asks.
TEST_F(AdminPages, DeletingAsksFirstAndTakesOnlyCommentsThatAreThere) {
    addComments(3); // #1 to #3
    Database((std::filesystem::path(state_) / kDatabaseFile).string())
        .comments()
        .insert({{u"机器人甲", "", kFromWeb, std::chrono::sys_seconds(2000s), true},
                 {u"机器人乙", "", kFromWeb, std::chrono::sys_seconds(2001s), true}});
    login("/comments");
    const struct {
        const char* method;
        const char* form;
        unsigned status;
        const char* shows; // in the page, or the Location of a 303
    } cases[] = {
        {"GET", "id=2", 200, "留言 1"},
        {"GET", "id=0", 400, "id"},
        {"GET", "id=2x", 400, "id"},
        {"GET", "id=9", 404, "第 9 条"},
        {"POST", "id=9", 404, "第 9 条"},
        {"POST", "id=-2", 400, "id"},
        {"POST", "id=2", 303, "/comments?deleted=1"},
        {"POST", "id=2", 404, "第 2 条"},
        {"GET", "flagged=1", 200, "删除全部 2 条"},
        {"POST", "flagged=1", 303, "/comments?deleted=2"},
        {"GET", "flagged=1", 303, "/comments"},
    };
    for (const auto& c : cases) {
        const WebResponse r = std::string(c.method) == "GET"
                                  ? get("/comments/delete", parseForm(c.form))
                                  : post("/comments/delete", c.form);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.form;
        const std::string shown = r.status == 303 ? headerOf(r, "Location") : r.body;
        EXPECT_NE(shown.find(c.shows), std::string::npos) << c.method << " " << c.form;
    }
    std::vector<std::int64_t> left;
    for (const auto& c :
         Database((std::filesystem::path(state_) / kDatabaseFile).string()).comments().list())
        left.push_back(c.id);
    EXPECT_EQ(left, (std::vector<std::int64_t>{3, 1}));
    EXPECT_EQ(unread(), 2);
    EXPECT_EQ(post("/comments/read-all", "").status, 303u);
    EXPECT_EQ(unread(), 0);
}

// Held comments are listed apart, each with its reason and one button to
// let it through and one to delete it; every page's banner counts them,
// linking to the list. 放行 takes only a comment that is there: a second
// click finds it let through; the audit log has it once.
TEST_F(AdminPages, HeldCommentsAreListedApartAndLetThroughOnce) {
    addComments(1); // #1
    NewComment link{u"看 example.com", "", kFromWeb, std::chrono::sys_seconds(2000s)};
    link.held = "link";
    NewComment copy = link;
    copy.text = u"又一条";
    copy.held = "copy";
    database().comments().insert({link, copy}); // #2, #3
    login("/comments");
    const std::string page = get("/comments").body;
    EXPECT_NE(page.find("有 <a href=\"/comments#held\">2 条疑似垃圾留言</a>待处理"),
              std::string::npos)
        << page;
    const auto held = page.find("<h2 id=\"held\">疑似垃圾（2 条）");
    ASSERT_NE(held, std::string::npos) << page;
    EXPECT_LT(page.find("看 example.com"), std::string::npos);
    EXPECT_GT(page.find("看 example.com"), held) << "in the main list";
    EXPECT_GT(page.find("疑似垃圾（含链接）"), held);
    EXPECT_NE(page.find("action=\"/comments/approve\"><input type=\"hidden\" name=\"csrf\""),
              std::string::npos);
    EXPECT_NE(get("/audit").body.find("2 条疑似垃圾留言"), std::string::npos) << "no banner";
    const struct {
        const char* form;
        unsigned status;
        const char* shows; // in the page, or the Location of a 303
    } cases[] = {
        {"id=0", 400, "id"},
        {"id=2x", 400, "id"},
        {"id=9", 404, "第 9 条"},
        {"id=2", 303, "/comments?approved=2"},
        {"id=2", 303, "/comments?approved=2"},
        {"id=1", 303, "/comments?approved=1"},
    };
    for (const auto& c : cases) {
        const WebResponse r = post("/comments/approve", c.form);
        EXPECT_EQ(r.status, c.status) << c.form;
        const std::string shown = r.status == 303 ? headerOf(r, "Location") : r.body;
        EXPECT_NE(shown.find(c.shows), std::string::npos) << c.form << shown;
    }
    const std::string after = follow(post("/comments/approve", "id=2")).body;
    EXPECT_NE(after.find("已放行第 2 条留言"), std::string::npos) << after;
    EXPECT_NE(after.find("1 条疑似垃圾留言</a>"), std::string::npos) << after;
    EXPECT_EQ(database().comments().heldCount(), 1);
    EXPECT_EQ(unread(), 2);
    EXPECT_EQ(database().audit().page(0, 10).entries.front().action, "放行疑似垃圾留言");
    EXPECT_EQ(database().audit().page(0, 10).entries[1].action, "登录") << "logged twice";
    EXPECT_EQ(post("/comments/delete", "id=3").status, 303u) << "one click";
    EXPECT_EQ(get("/comments").body.find("疑似垃圾留言</a>"), std::string::npos);
}

// A comment's page answers it: only a comment with a reply key, not held,
// until the answer is delivered; the text cleaned and at most 2,000
// characters; the list marks it, the log keeps the number, never the text.
TEST_F(AdminPages, AnAnswerIsWrittenEditedAndWithdrawnUntilDelivered) {
    NewComment keyed{u"能回复吗", "", kFromDesktop, std::chrono::sys_seconds(2000s)};
    keyed.replyKey = std::string(43, 'k');
    NewComment old = keyed, held = keyed;
    old.replyKey = "";
    held.replyKey = std::string(43, 'h');
    held.held = "link";
    database().comments().insert({keyed, old, held}); // #1, #2, #3
    login("/comments");
    EXPECT_NE(get("/comment", {{"id", "2"}}).body.find(page_text::kNotAnswerable),
              std::string::npos);
    EXPECT_NE(get("/comment", {{"id", "3"}}).body.find(page_text::kHeldNotAnswerable),
              std::string::npos);
    EXPECT_NE(get("/comment", {{"id", "1"}}).body.find("action=\"/comments/answer\""),
              std::string::npos);
    const std::string tooLong = "text=" + std::string(2001, 'a');
    const struct {
        const char* path;
        std::string form;
        unsigned status;
        const char* shows;
        const char* kept; // the answer stored after it; "" for none
    } cases[] = {
        {"/comments/answer", "id=x&text=a", 400, "id", ""},
        {"/comments/answer", "id=9&text=a", 404, "第 9 条", ""},
        {"/comments/answer", "id=2&text=a", 409, admin_text::kAnswerNoKey, ""},
        {"/comments/answer", "id=3&text=a", 409, admin_text::kAnswerHeld, ""},
        {"/comments/answer", "id=1&text=%E2%80%AE%0D%0A+", 400, admin_text::kAnswerEmpty, ""},
        {"/comments/answer", "id=1&" + tooLong, 400, "2001", ""},
        {"/comments/answer/withdraw", "id=1", 409, admin_text::kNoAnswer, ""},
        {"/comments/answer", "id=1&text=%E2%80%AEok%0D%0A%07" + std::string(1997, 'a'), 200,
         admin_text::kAnswerSaved, "ok\n"},
        {"/comments/answer", "id=1&text=%3Cb%3Enew%3C%2Fb%3E", 200, "&lt;b&gt;new", "<b>new</b>"},
        {"/comments/answer/withdraw", "id=1", 200, admin_text::kAnswerWithdrawn, ""},
        {"/comments/answer", "id=1&text=again", 200, "已回复", "again"},
    };
    for (const auto& c : cases) {
        const WebResponse r = post(c.path, c.form);
        EXPECT_EQ(r.status, c.status) << c.form.substr(0, 40);
        EXPECT_NE(r.body.find(c.shows), std::string::npos) << c.form.substr(0, 40) << r.body;
        const auto kept = database().answers().find(1);
        EXPECT_EQ(kept ? toUtf8(kept->text).substr(0, 3) : "", std::string(c.kept).substr(0, 3))
            << c.form.substr(0, 40);
    }
    EXPECT_EQ(codePoints(database().answers().find(1)->text), 5u);
    EXPECT_NE(get("/comments").body.find("已回复"), std::string::npos);
    ASSERT_TRUE(database().answers().markDelivered(std::string(43, 'k'), sha256Base64Url("again"),
                                                   std::chrono::sys_seconds(3000s)));
    EXPECT_NE(get("/comments").body.find("已送达"), std::string::npos);
    const WebResponse late = post("/comments/answer", "id=1&text=later");
    EXPECT_EQ(late.status, 409u);
    EXPECT_NE(late.body.find(admin_text::kAnswerDelivered), std::string::npos) << late.body;
    EXPECT_EQ(late.body.find("action=\"/comments/answer\""), std::string::npos) << "no form";
    std::vector<std::string> log;
    for (const auto& e : database().audit().page(0, 5).entries)
        log.push_back(e.action + " " + e.detail);
    log.resize(4);
    EXPECT_EQ(log, (std::vector<std::string>{"回复留言 #1", "撤回回复 #1", "修改回复 #1",
                                             "回复留言 #1"}));
}

TEST_F(AdminPages, TheSignInRedirectsOnlyWithinTheSite) {
    const struct {
        const char* path;
        std::map<std::string, std::string> query;
        const char* location;
    } cases[] = {
        {"/release", {}, "/release"},
        {"/use", {}, "/use"},
        {"/use", {{kOldTokenField, kToken}}, "/use"},
        {"/comments",
         {{"page", "2"}, {"q", "镜头 <&>"}},
         "/comments?page=2&q=%E9%95%9C%E5%A4%B4%20%3C%26%3E"},
        {"//evil.example/x", {}, "/comments"},
        {"//evil.example/x", {{"page", "2"}}, "/comments"},
        {"///evil.example", {}, "/comments"},
        {"/\\evil.example", {}, "/comments"},
        {"\\\\evil.example", {}, "/comments"},
        {"https://evil.example/", {}, "/comments"},
        {"/comments/../..//evil.example", {}, "/comments"},
        {"/comments/mark", {}, "/comments"},
        {"", {}, "/comments"},
    };
    for (const auto& c : cases) {
        const WebResponse r = login(c.path, c.query);
        EXPECT_EQ(r.status, 303u) << c.path;
        EXPECT_EQ(headerOf(r, "Location"), c.location) << c.path;
        EXPECT_EQ(get("/comments").status, 200u) << c.path; // the session works
    }
}

TEST_F(AdminPages, MarkingReturnsOnlyToTheCommentList) {
    addComments(1);
    login("/comments");
    const struct {
        const char* back;
        const char* location;
    } cases[] = {
        {"/comments", "/comments"},
        {"/comments?page=2&q=%E9%95%9C", "/comments?page=2&q=%E9%95%9C"},
        {"/comments?page=7", "/comments?page=7"},
        {"/comments?page=-5&q=x", "/comments?q=x"},
        {"/comments?page=1e9&q=%3Cb%3E", "/comments?q=%3Cb%3E"},
        {"", "/comments"},
        {"//evil.example/comments", "/comments"},
        {"/\\evil.example", "/comments"},
        {"https://evil.example/comments", "/comments"},
        {"/comments//evil.example", "/comments"},
        {"/comments@evil.example", "/comments"},
        {"/comments\r\nSet-Cookie: pelvoran_admin=x", "/comments"},
        {"/comments?q=a\r\nSet-Cookie:%20x", "/comments?q=a%0D%0ASet-Cookie%3A%20x"},
    };
    for (const auto& c : cases) {
        // The browser sends the field form-encoded.
        const std::string back = percentEncode(c.back, [](unsigned char) { return false; });
        const WebResponse r = post("/comments/mark", "id=1&read=1&back=" + back);
        EXPECT_EQ(r.status, 303u) << c.back;
        EXPECT_EQ(headerOf(r, "Location"), c.location) << c.back;
    }
}

// Behind an HTTPS proxy the browser's origin is https; the scheme the HTTP
// layer learnt from the proxy decides which origin is this site's own.
TEST_F(AdminPages, PostsComeOnlyFromThisSitesOwnOrigin) {
    login("/release");
    const struct {
        const char* scheme;
        const char* origin;
        unsigned status;
    } cases[] = {
        {"http", "http://admin.example:8081", 303},
        {"https", "https://admin.example:8081", 303},
        {"http", "https://admin.example:8081", 403},
        {"https", "http://admin.example:8081", 403},
        {"https", "https://evil.example", 403},
        {"https", "null", 403},
        {"https", "", 303}, // no Origin: the CSRF token alone decides
    };
    for (const auto& c : cases) {
        WebRequest r = request("POST", "/release");
        r.scheme = c.scheme;
        r.origin = c.origin;
        r.body = "csrf=" + csrf_ + "&action=clear";
        EXPECT_EQ(site_.handle(r, findRoute(true, r.method, r.path).route).status, c.status)
            << c.scheme << " " << c.origin;
    }
}

// 重新发布 publishes a row of the release history again through the release
// form's checks, only with the session's CSRF token; every action of the
// publisher lands in the audit log, the login with the admin's address.
TEST_F(AdminPages, RepublishTakesTheFormsChecksAndEverythingIsLogged) {
    {
        Database db((std::filesystem::path(state_) / kDatabaseFile).string());
        db.releases().publish({u"1.06", u"http://x.cn/1.exe", u"一月", u""}, kByCommandLine); // #1
        db.releases().publish({u"1.07", u"http://x.cn/2.exe", u"二月", u""}, kByCommandLine); // #2
        db.releases().clear(kByCommandLine);                                                  // #3
        // #4: what the release rule refuses, as an older server let it pass.
        db.releases().publish({u"0.50", u"http://x.cn/old.exe", u"", u""}, kByCommandLine);
        db.releases().publish({u"1.6", u"http://x.cn/3.exe", u"", u""}, kByCommandLine);      // #5
        db.releases().publish({u"1.07", u"http://x.cn/2.exe", u"二月", u""}, kByCommandLine); // #6
    }
    WebRequest signIn = request("GET", "/release");
    signIn.client = "192.0.2.7";
    signIn.query = {{kSignInField, mint()}};
    const std::string set = headerOf(site_.handle(signIn, Route::AdminRelease), "Set-Cookie");
    cookie_ = set.substr(0, set.find(';'));
    const std::string form = get("/release").body;
    const std::string mark = "name=\"csrf\" value=\"";
    csrf_ = form.substr(form.find(mark) + mark.size(), 64);
    const auto live = [&] {
        return Database((std::filesystem::path(state_) / kDatabaseFile).string())
            .releases()
            .current();
    };
    const struct {
        std::string body; // after csrf=<the session's>&
        bool withCsrf;
        unsigned status;
        std::string shows;
        const char* liveVersion;
    } cases[] = {
        {"id=1", false, 403, admin_text::kFormExpired, "1.07"},
        {"id=x", true, 400, admin_text::kBadHistoryRow, "1.07"},
        {"id=0", true, 400, admin_text::kBadHistoryRow, "1.07"},
        {"", true, 400, admin_text::kBadHistoryRow, "1.07"},
        {"id=99", true, 404, admin_text::noHistoryRow(99), "1.07"},
        {"id=3", true, 400, admin_text::clearedHistoryRow(3), "1.07"},
        {"id=4", true, 400, "须为大于", "1.07"},
        {"id=5", true, 400, "是否想写 1.06 或 1.60？", "1.07"},
        {"id=1", true, 303, "注意：这是回退。1.06 低于之前发布的 1.07", "1.06"},
        {"id=2", true, 303, admin_text::published(true, "1.07"), "1.07"},
    };
    for (const auto& c : cases) {
        WebRequest r = request("POST", "/release/republish");
        r.body = (c.withCsrf ? "csrf=" + csrf_ + "&" : "csrf=0&") + c.body;
        const WebResponse answer = site_.handle(r, findRoute(true, r.method, r.path).route);
        EXPECT_EQ(answer.status, c.status) << c.body;
        const WebResponse shown = answer.status == 303 ? follow(answer) : answer;
        EXPECT_NE(shown.body.find(c.shows), std::string::npos) << c.body << shown.body;
        ASSERT_TRUE(live()) << c.body;
        EXPECT_EQ(toUtf8(live()->version), c.liveVersion) << c.body;
    }
    addComments(2);
    EXPECT_EQ(post("/comments/delete", "id=1").status, 303u);
    EXPECT_EQ(post("/comments/read-all", "").status, 303u);
    EXPECT_EQ(post("/logout", "").status, 200u);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"退出", ""},
        {store_text::kMarkedAllRead, store_text::unreadComments(1)},
        {store_text::kDeletedComments, "#1"},
        {"重新发布", "1.07（发布记录 #2）"},
        {"重新发布", "1.06（发布记录 #1）"},
        {"登录", "192.0.2.7"},
        {"发布", "1.07"},
    };
    const AuditPage log = Database((std::filesystem::path(state_) / kDatabaseFile).string())
                              .audit()
                              .page(0, static_cast<std::int64_t>(expected.size()));
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& e : log.entries)
        seen.emplace_back(e.action, e.action == "登录"   ? e.address
                                    : e.action == "退出" ? ""
                                                         : e.detail);
    EXPECT_EQ(seen, expected);
}

// Sign-ins over and over keep a bounded number of sessions: the one unused
// longest goes, the one in use stays, and none pushes out an address printed
// before them. Addresses printed over and over keep a bounded number of
// codes, the newest, and push out no session.
TEST_F(AdminPages, SessionsAndCodesAreBoundedApart) {
    login("/comments");
    const std::string inUse = cookie_;
    login("/comments");
    const std::string idle = cookie_;
    const std::string printedBefore = mint();
    for (int i = 0; i < 40; ++i) {
        login("/comments");
        cookie_ = inUse;
        EXPECT_EQ(get("/comments").status, 200u) << i;
    }
    cookie_ = idle;
    EXPECT_EQ(get("/comments").status, 401u);
    EXPECT_EQ(get("/comments", {{kSignInField, printedBefore}}).status, 303u)
        << "sessions pushed out a code";
    std::vector<std::string> codes;
    for (std::size_t i = 0; i <= AdminSessions::Limits().codes; ++i)
        codes.push_back(mint());
    cookie_ = inUse;
    EXPECT_EQ(get("/comments").status, 200u) << "codes pushed out a session";
    EXPECT_EQ(get("/comments", {{kSignInField, codes.front()}}).status, 401u);
    EXPECT_EQ(get("/comments", {{kSignInField, codes[1]}}).status, 303u);
    EXPECT_EQ(get("/comments", {{kSignInField, codes.back()}}).status, 303u);
}

// A sign-in address opens one session, once, within its hour. Opened again,
// expired, with a character changed, or in the old form with the admin
// token, it shows the sign-in page with why and the command, sets no cookie
// and logs no sign-in; a wrong guess takes no code away. A code is no
// cookie, nor a cookie a code.
TEST_F(AdminPages, ASignInAddressOpensOnceWithinItsHour) {
    const std::string fresh = mint(), guessed = mint(), lasting = mint(), expiring = mint();
    std::string changed = guessed;
    changed.back() = changed.back() == '0' ? '1' : '0';
    constexpr char kUsed[] = "这个登录地址已经用过或已过期";
    constexpr char kOld[] = "这是以前的管理地址";
    const struct {
        const char* what;
        const char* field;
        std::string given;
        std::chrono::milliseconds later; // the clock moves on first
        unsigned status;
        const char* says; // on the sign-in page
    } cases[] = {
        {"a fresh code", kSignInField, fresh, 0ms, 303, ""},
        {"the same code again", kSignInField, fresh, 0ms, 401, kUsed},
        {"a character changed", kSignInField, changed, 0ms, 401, kUsed},
        {"the code guessed at", kSignInField, guessed, 0ms, 303, ""},
        {"the admin token", kOldTokenField, kToken, 0ms, 401, kOld},
        {"a code in the old form", kOldTokenField, lasting, 0ms, 401, kOld},
        {"the admin token as a code", kSignInField, kToken, 0ms, 401, kUsed},
        {"no code", kSignInField, "", 0ms, 401, kUsed},
        {"within its hour", kSignInField, lasting, 1h - 1ms, 303, ""},
        {"at the end of its hour", kSignInField, expiring, 1ms, 401, kUsed},
    };
    for (const auto& c : cases) {
        clock_.advance(c.later);
        cookie_.clear();
        const WebResponse answer = get("/release", {{c.field, c.given}, {"platform", "linux"}});
        EXPECT_EQ(answer.status, c.status) << c.what;
        const std::string set = headerOf(answer, "Set-Cookie");
        EXPECT_EQ(set.empty(), c.status != 303) << c.what;
        if (c.status == 303) {
            EXPECT_EQ(headerOf(answer, "Location"), "/release?platform=linux") << c.what;
            cookie_ = set.substr(0, set.find(';'));
            EXPECT_EQ(get("/release").status, 200u) << c.what;
        } else {
            EXPECT_NE(answer.body.find(c.says), std::string::npos) << c.what << answer.body;
            EXPECT_NE(answer.body.find(escapeHtml(kSignIn)), std::string::npos) << c.what;
        }
    }
    EXPECT_EQ(database().audit().page(0, 0).total, 3) << "a sign-in logged, or one not";

    const std::string code = mint();
    cookie_ = "pelvoran_admin=" + code;
    EXPECT_EQ(get("/comments").status, 401u);
    login("/comments");
    EXPECT_EQ(get("/comments", {{kSignInField, cookie_.substr(cookie_.find('=') + 1)}}).status,
              401u);
    EXPECT_EQ(get("/comments", {{kSignInField, code}}).status, 303u);
}

// A code opens one session however many trade it at once (two browsers
// racing with one address), and a session ends with its life however often
// it is used. The lives pass on the test's clock.
TEST(AdminSessionRules, ACodeOpensOneSessionThatEndsWithItsLife) {
    using namespace std::chrono_literals;
    const std::string dir = freshDirectory();
    SettableClock clock(std::chrono::sys_days(std::chrono::year(2026) / 12 / 1));
    AdminSessions sessions(dir + "/" + kDatabaseFile, {.sessions = 4, .life = 400ms}, clock);
    for (int round = 0; round < 8; ++round) {
        WebRequest trade;
        trade.query[kSignInField] = sessions.mint();
        std::atomic<int> opened = 0;
        std::vector<std::thread> browsers;
        for (int i = 0; i < 4; ++i)
            browsers.emplace_back([&] {
                try {
                    opened += sessions.start(trade).has_value();
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
            });
        for (auto& browser : browsers)
            browser.join();
        EXPECT_EQ(opened.load(), 1) << "round " << round;
    }

    WebRequest trade;
    trade.query[kSignInField] = sessions.mint();
    const std::string cookie = sessions.start(trade).value();
    WebRequest r;
    r.cookie = "other=1; " + cookie.substr(0, cookie.find(';'));
    EXPECT_TRUE(sessions.find(r));
    clock.advance(100ms);
    EXPECT_TRUE(sessions.find(r));
    clock.advance(299ms);
    EXPECT_TRUE(sessions.find(r)) << "ended before its life";
    clock.advance(1ms);
    EXPECT_FALSE(sessions.find(r)) << "outlived its life";
    std::filesystem::remove_all(dir);
}

// The command the sign-in page shows works as typed on this machine: sudo
// unless a person owns the state directory, and the path quoted for a shell.
TEST(AdminSessionRules, TheSignInCommandFitsTheStateDirectory) {
    const struct {
        std::string shown;
        uid_t owner;
        std::string command;
    } cases[] = {
        {"/var/lib/pelvoran-server", 0,
         "sudo pelvoran-server admin-url --state /var/lib/pelvoran-server"},
        {"/var/lib/private/p", 61184, "sudo pelvoran-server admin-url --state /var/lib/private/p"},
        {"/srv/p", 999, "sudo pelvoran-server admin-url --state /srv/p"},
        {"/home/ann/p", 1000, "pelvoran-server admin-url --state /home/ann/p"},
        {"/home/ann/站点 1", 1001, "pelvoran-server admin-url --state '/home/ann/站点 1'"},
        {"/home/it's", 59999, "pelvoran-server admin-url --state '/home/it'\\''s'"},
        {"/home/x", 60000, "sudo pelvoran-server admin-url --state /home/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(adminUrlCommand(c.shown, c.owner), c.command) << c.shown;
}

// A page without a session names the command that prints the address; the
// logout ends the session for good, and only from this site's own pages.
TEST_F(AdminPages, SignInShowsTheCommandAndLogoutEndsTheSession) {
    const WebResponse before = get("/comments");
    EXPECT_EQ(before.status, 401u);
    EXPECT_NE(before.body.find(escapeHtml(kSignIn)), std::string::npos);

    login("/comments");
    const std::string session = cookie_;
    WebRequest elsewhere = request("POST", "/logout");
    elsewhere.origin = "http://evil.example";
    EXPECT_EQ(site_.handle(elsewhere, Route::AdminLogout).status, 403u);
    EXPECT_EQ(get("/comments").status, 200u);
    EXPECT_NE(get("/comments").body.find("action=\"/logout\""), std::string::npos);

    // Another AdminSite on the same state: a restarted server.
    AdminSite restarted(state_, use_, metrics_, kSignIn, "", "", "", clock_);
    WebRequest again = request("GET", "/comments");
    EXPECT_EQ(restarted.handle(again, Route::AdminComments).status, 200u);

    const WebResponse out = site_.handle(request("POST", "/logout"), Route::AdminLogout);
    EXPECT_EQ(out.status, 200u);
    EXPECT_NE(out.body.find(escapeHtml(kSignIn)), std::string::npos);
    EXPECT_NE(headerOf(out, "Set-Cookie").find("Max-Age=0"), std::string::npos);
    cookie_ = session;
    EXPECT_EQ(get("/comments").status, 401u);
    EXPECT_EQ(restarted.handle(again, Route::AdminComments).status, 401u);
}

// /metrics opens to the metrics token as a bearer token alone: a session
// cookie, a sign-in code, a wrong or partial token or another scheme gets
// 401; and the metrics token opens no admin page.
TEST_F(AdminPages, MetricsTakeTheirOwnTokenAsABearerToken) {
    login("/comments");
    const std::string token = kMetricsToken;
    const struct {
        std::string authorization;
        unsigned status;
    } cases[] = {
        {"", 401},
        {"Bearer", 401},
        {"Bearer " + token.substr(1), 401},
        {"Basic " + token, 401},
        {"bearer" + token, 401},
        {"Bearer " + token + "0", 401},
        {"Bearer " + mint(), 401},
        {"Bearer " + token, 200},
    };
    for (const auto& c : cases) {
        WebRequest r = request("GET", "/metrics");
        r.authorization = c.authorization;
        const WebResponse answer = site_.handle(r, Route::AdminMetrics);
        EXPECT_EQ(answer.status, c.status) << c.authorization;
        EXPECT_EQ(answer.body.find("pelvoran_comments_stored_total"),
                  c.status == 200 ? answer.body.find("pelvoran_comments_stored_total")
                                  : std::string::npos)
            << c.authorization;
    }
    cookie_.clear();
    WebRequest bearer = request("GET", "/comments");
    bearer.authorization = "Bearer " + token;
    EXPECT_EQ(site_.handle(bearer, Route::AdminComments).status, 401u);
    bearer.query[kSignInField] = token;
    EXPECT_EQ(site_.handle(bearer, Route::AdminComments).status, 401u);
}

// The notifications' page refuses an address with a password in it, and
// shows one stored before as ***, on the list and on the question before
// its removal; what the refused form held comes back without it.
TEST_F(AdminPages, NoPasswordInAnAddressIsTakenOrShown) {
    login("/notify");
    Database db((std::filesystem::path(state_) / kDatabaseFile).string());
    Recipient before;
    before.address = "https://user:pa55@hooks.example/p";
    before.secret = "k";
    const std::string id = std::to_string(db.outbox().addRecipient(before));
    for (const std::string refused :
         {"action=webhook&url=https%3A%2F%2Fu%3Apa55%40hooks.example%2Fq&secret=k",
          "action=email&address=me%40x.cn&smtp=smtps%3A%2F%2Fme%3Apa55%40smtp.example"}) {
        const WebResponse r = post("/notify", refused);
        EXPECT_EQ(r.status, 400u) << refused;
        EXPECT_EQ(r.body.find("pa55"), std::string::npos) << refused;
    }
    EXPECT_EQ(db.outbox().recipients().size(), 1u);
    for (const WebResponse& r : {get("/notify"), get("/notify/remove", {{"id", id}})}) {
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.body.find("pa55"), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("https://***@hooks.example/p"), std::string::npos) << r.body;
    }
}

// Once a recipient's failures in a row are an hour old, every page of the
// publisher's says so at its top, linking to 通知: not sooner, not after a
// delivery, and never to a browser without a session.
TEST_F(AdminPages, AnHourOfFailuresShowsAtTheTopOfEveryPage) {
    Database db((std::filesystem::path(state_) / kDatabaseFile).string());
    Recipient hook;
    hook.address = "https://hooks.example/p";
    hook.secret = "k";
    const auto now = secondsNow();
    const auto failingSince = [&](std::chrono::sys_seconds since) {
        const std::int64_t id = db.outbox().addRecipient(hook);
        db.outbox().recordTries({{0, id, "接收方答复 HTTP 500", {}, false}}, since);
        db.outbox().recordTries({{0, id, "接收方答复 HTTP 500", {}, false}}, now);
        return id;
    };
    const std::string top = "<main>\n<p class=\"error\" role=\"alert\">新留言的通知已连续失败";
    const auto banners = [&] {
        std::vector<std::string> shown;
        for (const char* path : {"/comments", "/release", "/use", "/notify", "/audit"}) {
            const std::string body = get(path).body;
            const auto at = body.find(top);
            shown.push_back(at == std::string::npos ? ""
                                                    : body.substr(at, body.find("</p>", at) - at));
        }
        return shown;
    };
    failingSince(now - 3600s + 60s);
    login("/comments");
    for (const std::string& banner : banners())
        EXPECT_EQ(banner, "") << "before an hour";
    const std::int64_t late = failingSince(now - 3600s);
    for (const std::string& banner : banners()) {
        EXPECT_NE(banner.find("#" + std::to_string(late) + "（"), std::string::npos) << banner;
        EXPECT_EQ(banner.find("#1（"), std::string::npos) << banner;
        EXPECT_NE(banner.find("<a href=\"/notify\">"), std::string::npos) << banner;
    }
    cookie_.clear();
    EXPECT_EQ(get("/comments").body.find(top), std::string::npos) << "shown without a session";
    login("/comments");
    db.outbox().recordTries({{0, late, std::nullopt, {}, false}}, now);
    for (const std::string& banner : banners())
        EXPECT_EQ(banner, "") << "after a delivery";
}

// The minute's log line counts only the refusals since the last one.
TEST(MetricsLog, RefusalsSinceTheLastLine) {
    const struct {
        std::map<unsigned, std::uint64_t> before, now;
        std::string line;
    } cases[] = {
        {{}, {{400, 0}, {429, 0}}, ""},
        {{{429, 5}}, {{429, 5}}, ""},
        {{{429, 5}}, {{400, 1}, {429, 9}}, "400 ×1，429 ×4"},
        {{}, {{503, 2}}, "503 ×2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusalsSince(c.before, c.now), c.line) << c.line;
}

// /metrics counts checks, offers and downloads by version and platform, as
// the text format escapes label values, the answers fetched, delivered and
// waiting, and gives each platform's rollout:
// a halted release, and what the rest get, are there at 0 until offered,
// so that an alert sees them; a caller's labels never grow it unbounded.
TEST(MetricsLog, ChecksAndDownloadsByVersionAndPlatform) {
    Metrics m;
    m.updateCheck("1.06", "windows");
    m.updateCheck("1.06", "windows");
    m.updateCheck("1.05 或更早", "");
    m.updateCheck("a\"b\\c\nd", "linux");
    m.download("1.07", "linux");
    m.offer("1.07", "windows");
    m.offer("1.06", "linux");
    m.answerFetch();
    m.answerFetch();
    m.answerDelivered();
    StateFigures figures;
    figures.rollouts = {{"windows", "1.08", 0, "1.07"}, {"linux", "1.07", 5, ""}};
    figures.answersWaiting = 3;
    const std::string text = metricsText(m, figures);
    for (const char* line : {
             "pelvoran_update_checks_total{version=\"1.06\",platform=\"windows\"} 2\n",
             "pelvoran_update_checks_total{version=\"1.05 或更早\",platform=\"unknown\"} 1\n",
             "pelvoran_update_checks_total{version=\"a\\\"b\\\\c\\nd\",platform=\"linux\"} 1\n",
             "pelvoran_downloads_total{version=\"1.07\",platform=\"linux\"} 1\n",
             "pelvoran_offers_total{version=\"1.07\",platform=\"windows\"} 1\n",
             "pelvoran_offers_total{version=\"1.08\",platform=\"windows\"} 0\n",
             "pelvoran_offers_total{version=\"1.06\",platform=\"linux\"} 1\n",
             "pelvoran_offers_total{version=\"1.07\",platform=\"linux\"} 0\n",
             "pelvoran_release_rollout_ratio{version=\"1.08\",platform=\"windows\"} 0\n",
             "pelvoran_release_rollout_ratio{version=\"1.07\",platform=\"linux\"} 0.05\n",
             "\npelvoran_answer_fetches_total 2\n",
             "\npelvoran_answers_delivered_total 1\n",
             "\npelvoran_answers_waiting 3\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(text.find("pelvoran_offers_total{version=\"\""), std::string::npos)
        << "no earlier release is no series";
    for (const auto& [percent, shown] :
         std::map<int, std::string>{{100, "1"}, {30, "0.3"}, {99, "0.99"}}) {
        figures.rollouts = {{"windows", "1.08", percent}};
        EXPECT_NE(
            metricsText(m, figures)
                .find("pelvoran_release_rollout_ratio{version=\"1.08\",platform=\"windows\"} " +
                      shown + "\n"),
            std::string::npos)
            << percent;
    }
    for (int i = 0; i < 2000; ++i)
        m.updateCheck(std::to_string(i), "linux");
    EXPECT_LE(m.updateChecksByLabel().size(), Metrics::kMaxSeries + 1);
    std::uint64_t total = 0;
    for (const auto& [labels, n] : m.updateChecksByLabel())
        total += n;
    EXPECT_EQ(total, 2004u);
    EXPECT_EQ(m.updateChecks(), 2004u);
}

// Every family /metrics prints, with every figure it may have, is described
// on the manual page and named in the publisher's guide.
TEST(MetricsLog, EveryFamilyIsDescribedInTheManualAndTheGuide) {
    StateFigures figures;
    figures.synchronousStandbys = 1;
    figures.rollouts = {{"windows", "1.07", 50, "1.06"}};
    const std::string text = metricsText(Metrics{}, figures);
    const auto read = [](const char* path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string manual = read(PELVORAN_SERVER_MANUAL), guide = read(PELVORAN_GUIDE);
    ASSERT_NE(manual.find(".SH MONITORING"), std::string::npos);
    const std::string monitoring = manual.substr(manual.find(".SH MONITORING"));
    // A name stands alone: not the start of a longer one.
    const auto names = [](const std::string& in, const std::string& name) {
        for (auto at = in.find(name); at != std::string::npos; at = in.find(name, at + 1)) {
            const char next = at + name.size() < in.size() ? in[at + name.size()] : ' ';
            if (!(std::isalnum(static_cast<unsigned char>(next)) || next == '_'))
                return true;
        }
        return false;
    };
    int families = 0;
    for (auto at = text.find("# TYPE "); at != std::string::npos;
         at = text.find("# TYPE ", at + 1)) {
        const std::string name = text.substr(at + 7, text.find(' ', at + 7) - at - 7);
        ++families;
        EXPECT_TRUE(names(monitoring, "\n.B " + name) || names(monitoring, "\n.BI " + name))
            << name << " has no paragraph in the manual's MONITORING";
        EXPECT_TRUE(names(guide, "`" + name)) << name << " is not named in the guide";
    }
    EXPECT_GE(families, 12);
}

// The use page shows today's figures as they stand, the counts not written
// out yet among them, with each platform's rollout beside them; its day is
// the daemon's clock's, so that a day passes without waiting.
TEST_F(AdminPages, TheUsePageShowsTodayAsItStands) {
    using std::chrono::days;
    Database db = database();
    db.releases().publish({u"1.07", u"https://x.cn/a", u"d", u"n"}, kByCommandLine);
    db.releases().publish({u"1.07", u"https://x.cn/l", u"d", u"n"}, kByCommandLine, "发布", "",
                          Platform::Linux, 40);
    use_.setNewest("1.07");
    const auto start = clock_.now();
    const auto today = localDay(std::chrono::floor<std::chrono::seconds>(start));
    FieldCounts written; // yesterday's, in the database
    written[today - days(1)].checks = {{{"windows", "1.07"}, 2}, {{"windows", "1.06"}, 2}};
    db.field().add(written);
    for (const char* agent : {"Pelvoran/1.06 (Windows)", "Pelvoran/1.06 (Windows)",
                              "Pelvoran/1.06 (Windows)", "Pelvoran/1.07 (Windows)"})
        use_.check(today, parseAgent(agent), "4\x01\x02\x03");
    for (int i = 0; i < 3; ++i)
        use_.offer(today, Platform::Windows, "1.07");
    use_.download(today, Platform::Windows, "1.07", "4\x01\x02\x03");
    const struct {
        int daysLater;
        std::vector<std::string> says;
    } cases[] = {
        {0,
         {"其中今天到目前为止 <strong>4</strong> 次",
          "<th scope=\"row\">发布状态</th><td>所有网络都收到 1.07</td><td>分阶段发布：40% 的网络"
          "收到 1.07，其余的不提示更新</td>",
          "<th scope=\"row\">最新版本</th><td><strong>1.07</strong></td><td><strong>1.07</strong>"
          "（分阶段：40% 的网络）</td>",
          "<th scope=\"row\">今天（到目前为止）</th><td><strong>25%</strong>（4 次中 1 次）</td>"
          "<td>没有更新检查</td>",
          "<th scope=\"row\">昨天</th><td><strong>50%</strong>（4 次中 2 次）</td>",
          "今天到目前为止，按发布的版本</caption><thead><tr><th scope=\"col\">平台</th><th "
          "scope=\"col\">版本</th><th scope=\"col\">提供</th><th scope=\"col\">完成的下载</th>"
          "</tr></thead><tbody><tr><th scope=\"row\" "
          "class=\"keep\">Windows</th><td>1.07（所有网络）</td>"
          "<td class=\"keep\">3</td><td class=\"keep\">1</td></tr><tr><th scope=\"row\" "
          "class=\"keep\">Linux</th><td>1.07（40% 的网络）</td>"
          "<td class=\"keep\">0</td><td class=\"keep\">0</td></tr>"}},
        {1,
         {"其中今天到目前为止 <strong>0</strong> 次",
          "<th scope=\"row\">今天（到目前为止）</th><td>没有更新检查</td>",
          "<th scope=\"row\">昨天</th><td><strong>25%</strong>（4 次中 1 次）</td>",
          "今天到目前为止，按发布的版本</caption><thead><tr><th scope=\"col\">平台</th><th "
          "scope=\"col\">版本</th><th scope=\"col\">提供</th><th scope=\"col\">完成的下载</th>"
          "</tr></thead><tbody><tr><th scope=\"row\" "
          "class=\"keep\">Windows</th><td>1.07（所有网络）</td>"
          "<td class=\"keep\">0</td><td class=\"keep\">0</td></tr>",
          "<td>1.07（所有网络）</td><td class=\"keep\">3</td><td class=\"keep\">1</td>"}},
    };
    for (const auto& c : cases) {
        clock_.set(start + days(c.daysLater));
        login("/use"); // a session of the day
        const std::string page = get("/use").body;
        for (const std::string& said : c.says)
            EXPECT_NE(page.find(said), std::string::npos)
                << c.daysLater << " days later: " << said << page;
    }
}

// With both halves of the key in the state directory, the release page signs
// what it publishes; a typed signature is checked, and the address must be
// https://.
TEST_F(AdminPages, WithTheKeyHereThePageSignsWhatItPublishes) {
    const SigningKey key = createSigningKey();
    std::ofstream(std::filesystem::path(state_) / kUpdatePrivateKeyFile) << key.privatePem;
    std::ofstream(std::filesystem::path(state_) / kUpdatePublicKeyFile) << key.publicKey << "\n";
    login("/release");
    const std::string fields = "version=1.06&date=d&notes=n&address=";
    const struct {
        std::string body;
        unsigned status;
    } cases[] = {
        {fields + "http%3A%2F%2Fx.cn%2Fa.exe", 400},
        {fields + "https%3A%2F%2Fx.cn%2Fa.exe&signature=sig1%3AAAAA", 400},
        {fields + "https%3A%2F%2Fx.cn%2Fa.exe", 303},
    };
    for (const auto& c : cases) {
        const WebResponse r = post("/release", c.body + "&action=publish");
        EXPECT_EQ(r.status, c.status) << c.body;
    }
    const auto published =
        Database((std::filesystem::path(state_) / kDatabaseFile).string()).releases().current();
    ASSERT_TRUE(published);
    EXPECT_TRUE(releaseSignatureValid(
        key.publicKey,
        releaseMessage(published->version, published->address, published->date, published->notes),
        published->signature));
    EXPECT_NE(get("/release").body.find("<dd>已签名</dd>"), std::string::npos);
    // 重新发布 offers the same signed release again: its own signature, not
    // a new one (ECDSA signs each time anew).
    ASSERT_EQ(post("/release", fields + "https%3A%2F%2Fx.cn%2Fb.exe&action=publish").status, 303u);
    ASSERT_EQ(post("/release/republish", "id=1").status, 303u);
    const auto again =
        Database((std::filesystem::path(state_) / kDatabaseFile).string()).releases().current();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *published);
}

// A publish, a clear and a 重新发布 answer with a 303 to the release page,
// whose notice is made of the history row the code names: a reload shows it
// again and publishes nothing.
TEST_F(AdminPages, PublishingRedirectsAndAReloadPublishesNothing) {
    login("/release");
    const std::string fields = "action=publish&address=https%3A%2F%2Fx.cn%2Fa.exe&date=d&notes=n";
    const struct {
        std::string body;
        const char* location;
        std::string notice;
    } cases[] = {
        {fields + "&version=1.07", "/release?done=published&id=1",
         admin_text::published(false, "1.07")},
        {fields + "&version=1.06", "/release?done=published&id=2",
         "注意：这是回退。1.06 低于之前发布的 1.07"},
        {"action=clear", "/release?done=cleared", admin_text::kCleared},
    };
    for (const auto& c : cases) {
        const WebResponse answer = post("/release", c.body);
        EXPECT_EQ(answer.status, 303u) << c.body;
        EXPECT_EQ(headerOf(answer, "Location"), c.location);
        const std::int64_t rows = database().releases().history(0).total;
        for (int reload = 0; reload < 2; ++reload) {
            const WebResponse page = follow(answer);
            EXPECT_EQ(page.status, 200u) << c.location;
            EXPECT_NE(page.body.find(c.notice), std::string::npos) << c.location << page.body;
        }
        EXPECT_EQ(database().releases().history(0).total, rows) << c.location;
    }
    // A code with no row of its own shows no notice at all.
    for (const auto& [done, id] : std::vector<std::pair<std::string, std::string>>{
             {"published", "99"}, {"published", "3"}, {"published", ""}, {"made-up", "1"}}) {
        const WebResponse page = get("/release", {{"done", done}, {"id", id}});
        EXPECT_EQ(page.status, 200u);
        EXPECT_EQ(page.body.find("role=\"status\""), std::string::npos) << done << " " << id;
    }
}

// Each platform has its release page: every form carries the platform, a
// publish, a rollout, a halt and a 重新发布 go back to that platform's
// page; a percentage that is none is refused beside its field, and a
// rollout of nothing with a 409.
TEST_F(AdminPages, EachPlatformHasItsPageAndItsRollout) {
    login("/release");
    const std::string linux = "platform=linux&";
    const std::string fields = "action=publish&address=https%3A%2F%2Fx.cn%2Fa&date=d&notes=n";
    const struct {
        std::string body;
        unsigned status;
        const char* location; // or, for a page, what it says
        int rollout;          // of Linux's release after it, -1: none published
    } cases[] = {
        {linux + fields + "&version=1.07&rollout=ten", 400, "rollout-error", -1},
        {linux + fields + "&version=1.07&rollout=10", 303,
         "/release?platform=linux&done=published&id=1", 10},
        {linux + "action=rollout&percent=101", 400, "percent-error", 10},
        {linux + "action=rollout&percent=", 400, "percent-error", 10},
        {linux + "action=rollout&percent=50", 303, "/release?platform=linux&done=rollout", 50},
        {"action=rollout&percent=50", 409, admin_text::kNothingToRollOut, 50},
        {linux + "action=halt", 303, "/release?platform=linux&done=rollout", 0},
        {"id=1", 303, "/release?platform=linux&done=republished&id=2", 100},
    };
    for (const auto& c : cases) {
        const WebResponse r = post(c.body == "id=1" ? "/release/republish" : "/release", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        if (c.status == 303)
            EXPECT_EQ(headerOf(r, "Location"), c.location) << c.body;
        else
            EXPECT_NE(r.body.find(c.location), std::string::npos) << c.body;
        const auto offer = database().releases().offer(Platform::Linux);
        EXPECT_EQ(offer.live ? offer.rollout : -1, c.rollout) << c.body;
    }
    EXPECT_FALSE(database().releases().current(Platform::Windows)) << "Windows's is apart";
    ASSERT_EQ(post("/release", linux + "action=rollout&percent=30").status, 303u);
    const WebResponse page = get("/release", {{"platform", "linux"}, {"done", "rollout"}});
    for (const std::string& says :
         {std::string("发布版本 · Linux 工具"), admin_text::rolledOut(30, "1.07", "Linux"),
          std::string("30% 的网络收到 1.07，其余的不提示更新")})
        EXPECT_NE(page.body.find(says), std::string::npos) << says;
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = page.body.find(what, at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    // Clear, rollout, halt; publish, which may carry a file; a 重新发布 form
    // names its row instead.
    EXPECT_EQ(count("<form method=\"post\" action=\"/release\">"), 3u);
    EXPECT_EQ(count("<form method=\"post\" action=\"/release?csrf="), 1u);
    EXPECT_EQ(count("<input type=\"hidden\" name=\"platform\" value=\"linux\">"), 4u);
}

// With the public key here and the private key elsewhere: 重新发布 of a row
// published before the key asks for its signature in the release form, and
// the form takes the signature `release sign` made, though a browser sends
// the notes' line breaks as CR LF (or a lone CR). With the private key here,
// 重新发布 signs the row itself.
TEST_F(AdminPages, ARowPublishedBeforeTheKeyIsSignedAndPublishedAgain) {
    const Release row{u"1.06", u"https://x.cn/a.exe", u"d", u"一\n二\n三"};
    database().releases().publish(row, kByCommandLine); // #1
    const SigningKey key = createSigningKey();
    std::ofstream(std::filesystem::path(state_) / kUpdatePublicKeyFile) << key.publicKey << "\n";
    login("/release");
    const auto signedHere = [&] {
        const auto live = database().releases().current();
        return live && releaseSignatureValid(
                           key.publicKey,
                           releaseMessage(live->version, live->address, live->date, live->notes),
                           live->signature);
    };

    const WebResponse asked = post("/release/republish", "id=1");
    EXPECT_EQ(asked.status, 400u);
    for (const char* shown : {"name=\"version\" value=\"1.06\"", ">\n一\n二\n三</textarea>",
                              "id=\"signature-error\">缺少签名"})
        EXPECT_NE(asked.body.find(shown), std::string::npos) << shown << asked.body;
    const std::string typed = "action=publish&version=1.06&address=https%3A%2F%2Fx.cn%2Fa.exe&"
                              "date=d&notes=%E4%B8%80%0D%0A%E4%BA%8C%0D%E4%B8%89&signature=" +
                              percentEncode(signRelease(key.privatePem, row));
    EXPECT_EQ(post("/release", typed).status, 303u);
    EXPECT_EQ(database().releases().current()->notes, row.notes);
    EXPECT_TRUE(signedHere());

    std::ofstream(std::filesystem::path(state_) / kUpdatePrivateKeyFile) << key.privatePem;
    database().releases().publish({u"1.07", u"https://x.cn/b.exe", u"d", u""}, kByCommandLine,
                                  "发布", "");
    EXPECT_FALSE(signedHere());
    EXPECT_EQ(post("/release/republish", "id=1").status, 303u);
    EXPECT_EQ(database().releases().current()->notes, row.notes);
    EXPECT_TRUE(signedHere());
}

// Without the public key here, the release form holds no signature, which
// the page would refuse: not that of a release signed while the key was
// here, nor that of a row published again.
TEST_F(AdminPages, WithoutAKeyTheFormHoldsNoSignature) {
    Release live{u"1.06", u"https://x.cn/a.exe", u"d", u"n"};
    live.signature = signRelease(createSigningKey().privatePem, live);
    database().releases().publish(live, kByCommandLine); // #1
    login("/release");
    const std::string page = get("/release").body;
    EXPECT_NE(page.find("id=\"signature\" name=\"signature\" value=\"\""), std::string::npos)
        << page;
    const WebResponse again = post("/release/republish", "id=1");
    EXPECT_EQ(again.status, 400u);
    EXPECT_NE(again.body.find("id=\"signature\" name=\"signature\" value=\"\""), std::string::npos)
        << again.body;
}

// 重新发布 of a publish that served a file serves the same file again, and
// the release page shows it in the history.
TEST_F(AdminPages, RepublishKeepsTheServedFile) {
    const std::string exe = state_ + "/Pelvoran.exe";
    std::ofstream(exe, std::ios::binary) << std::string(2000, 'p');
    {
        Database db = database();
        const Fd fd(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
        const StoredFile stored = db.downloads().store(fd.get(), kDefaultMaxDownloadSize, exe);
        db.releases().publish(
            {u"1.06", u"https://x.cn/download/windows/1.06/Pelvoran.exe", u"d", u"n"},
            kByCommandLine, "发布", "", Platform::Windows, 100,
            ReleaseFile{Platform::Windows, "Pelvoran.exe", stored.sha256, stored.size});
    }
    login("/release");
    ASSERT_EQ(post("/release", "action=publish&version=1.07&address=https%3A%2F%2Fx.cn%2Fb.exe"
                               "&date=d&notes=n")
                  .status,
              303u);
    EXPECT_FALSE(database().downloads().current(Platform::Windows));
    ASSERT_EQ(post("/release/republish", "id=1").status, 303u);
    const auto live = database().downloads().current(Platform::Windows);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->file.name, "Pelvoran.exe");
    EXPECT_EQ(live->version, "1.06");
    EXPECT_NE(get("/release").body.find("Pelvoran.exe，2 KB"), std::string::npos);
}
