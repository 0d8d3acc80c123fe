// Notifications from the real server process to a real webhook receiver and
// a real SMTP server (aiosmtpd) on loopback: comments the real desktop tool
// sends arrive, signed, once the receivers come up; comments acknowledged
// while the server is killed at random moments all reach the webhook; plain
// SMTP only to loopback by address, in a namespace with its own /etc/hosts;
// comments held as likely spam notified only once let through.
#include "platform/hex.h"
#include "server/comments/comment_hold.h"
#include "server/daemon/daemon_texts.h"
#include "server/store/store.h"
#include "tests/support/driver_process.h"
#include "tests/support/server_harness.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace pelvoran::test;
using namespace std::chrono_literals;

namespace {

constexpr char kSecret[] = "s3cr=t 密钥";

/// One webhook the receiver took.
struct Hook {
    bool signedRight = false;
    std::int64_t id = 0;
    std::string line; // as the receiver wrote it
    std::string text;
};

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

std::vector<Hook> hooks(const std::string& out) {
    std::vector<Hook> all;
    for (const auto& line : lines(out + "/webhook.jsonl")) {
        Hook h;
        h.line = line;
        h.signedRight = line.find("\"ok\":true") != std::string::npos;
        h.id = std::atoll(line.c_str() + line.find("\"id\":") + 5);
        h.text = exportedTexts(line).at(0);
        all.push_back(h);
    }
    return all;
}

/// The receivers on `httpPort` (and `smtpPort`, unless 0), writing to `out`.
std::unique_ptr<ChildProcess> receivers(int httpPort, int smtpPort, const std::string& out,
                                        const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"/usr/bin/python3",
                                  PELVORAN_NOTIFY_RECEIVERS,
                                  "--http-port",
                                  std::to_string(httpPort),
                                  "--smtp-port",
                                  std::to_string(smtpPort),
                                  "--secret",
                                  kSecret,
                                  "--out",
                                  out};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto p = std::make_unique<ChildProcess>(argv, out + "/receivers.log");
    EXPECT_TRUE(waitUntil([&] { return !lines(out + "/receivers.log").empty(); }, 60s));
    return p;
}

std::string secretFile(const std::string& dir) {
    const std::string path = dir + "/secret";
    std::ofstream(path) << kSecret << "\n";
    return path;
}

/// Adds to `state` a webhook on 127.0.0.1:`port`, its key in `dir`; the
/// command's exit status.
int addWebhook(const std::string& state, int port, const std::string& dir) {
    return runServerCommand({"notify", "add", "webhook",
                             "http://127.0.0.1:" + std::to_string(port) + "/hook", "--secret-file",
                             secretFile(dir), "--state", state})
        .status;
}

/// The samples of /metrics without labels, by name; empty when it did not
/// answer 200.
std::map<std::string, double> metrics(const std::string& state) {
    const std::string token = fileBytes(state + "/metrics-token");
    const std::string reply =
        httpExchange(adminPort(state), "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Connection: close\r\nAuthorization: Bearer " +
                                           token.substr(0, token.find('\n')) + "\r\n\r\n");
    std::map<std::string, double> samples;
    std::istringstream text(statusOf(reply) == 200 ? bodyOf(reply) : "");
    for (std::string line; std::getline(text, line);)
        if (!line.starts_with('#') && line.find(' ') != std::string::npos)
            samples[line.substr(0, line.find(' '))] = std::stod(line.substr(line.find(' ') + 1));
    return samples;
}

/// A peer on 127.0.0.1 that takes connections and never answers, as a
/// recipient that hangs.
class SilentPeer {
public:
    SilentPeer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
            ::listen(fd_, 16) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) == 0)
            port_ = ntohs(at.sin_port);
    }
    ~SilentPeer() {
        for (const int fd : {fd_, taken_})
            if (fd >= 0)
                ::close(fd);
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;
    int port() const { return port_; }
    /// Takes the first connection, waiting up to `limit`; whether one came.
    bool take(std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1)
            return false;
        taken_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return taken_ >= 0;
    }
    /// Whether the connection taken is still open: its client still waits.
    bool stillOpen() const {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(taken_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                continue; // the request, never answered
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

private:
    int fd_;
    int taken_ = -1;
    int port_ = 0;
};

/// How often `part` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(NotifyProcess, ToolCommentsReachWebhookAndMailOnceTheyAreUp) {
    const TempDir state;
    const TempDir out;
    makeState(state.path());
    const std::string secret = secretFile(out.path());
    // Held until the receivers start: a server started meanwhile (this
    // test's or another's) may not take them.
    HeldPort httpHeld;
    HeldPort smtpHeld;
    const int httpPort = httpHeld.port();
    const int smtpPort = smtpHeld.port();
    const std::string hookUrl = "http://127.0.0.1:" + std::to_string(httpPort) + "/hook";
    const struct {
        std::vector<std::string> args;
        std::string named; // in the refusal
    } refused[] = {
        {{"add", "webhook", "ftp://127.0.0.1/", "--secret-file", secret}, "https://"},
        {{"add", "webhook", hookUrl, "--secret-file", out.path() + "/none"}, "--secret-file"},
        {{"add", "webhook", hookUrl}, "--secret-file"},
        {{"add", "email", "me@example.com", "--smtp", "http://127.0.0.1/"}, "--smtp"},
        {{"add", "email", "me@example.com", "--smtp", "smtps://x", "--user", "u"},
         "--password-file"},
        {{"add", "email", "not-an-address", "--smtp", "smtps://x"}, "not-an-address"},
        {{"remove", "9"}, "#9"},
        {{"list", "--flagged"}, "--flagged"},
    };
    for (const auto& r : refused) {
        std::vector<std::string> args{"notify"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.insert(args.end(), {"--state", state.path()});
        const CommandResult result = runServerCommand(args, 10s);
        EXPECT_EQ(result.status, 2) << r.named << result.err;
        EXPECT_NE(result.err.find(r.named), std::string::npos) << result.err;
    }
    ASSERT_EQ(runServerCommand({"notify", "add", "webhook", hookUrl, "--secret-file", secret,
                                "--state", state.path()})
                  .status,
              0);
    ASSERT_EQ(
        runServerCommand({"notify", "add", "email", "me@example.com", "--smtp",
                          "smtp://127.0.0.1:" + std::to_string(smtpPort), "--state", state.path()})
            .status,
        0);

    ServerProcess server(
        state.path(), {"--notify-retry-ms", "100", "--admin-base-url", "https://admin.example/p/"});
    const std::vector<std::string> comments = {"镜头很好", "两行\n第二行 & \"引号\""};
    std::string joined;
    for (const auto& c : comments)
        joined += (joined.empty() ? "" : "\x1E") + c;
    ::setenv("PELVORAN_DRIVER_COMMENTS", joined.c_str(), 1);
    FakeOpener opener;
    const DriverRun run =
        runDriver("http://127.0.0.1:" + std::to_string(server.port()), "comments", opener);
    ::unsetenv("PELVORAN_DRIVER_COMMENTS");
    ASSERT_EQ(run.exitStatus, 0) << run.out;

    // Nobody listens yet: the failures show, and nothing is lost.
    EXPECT_TRUE(waitUntil(
        [&] {
            return runServerCommand({"notify", "list", "--state", state.path()})
                       .out.find("连续失败") != std::string::npos;
        },
        60s));
    const std::string listed = runServerCommand({"notify", "list", "--state", state.path()}).out;
    EXPECT_NE(listed.find("上次错误"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("s3cr"), std::string::npos) << "a secret was shown: " << listed;

    httpHeld.release();
    smtpHeld.release();
    const auto up = receivers(httpPort, smtpPort, out.path());
    ASSERT_TRUE(waitUntil(
        [&] {
            return hooks(out.path()).size() >= 2 && lines(out.path() + "/mail.jsonl").size() >= 2;
        },
        30s))
        << server.errors();
    std::set<std::string> texts;
    for (const Hook& h : hooks(out.path())) {
        EXPECT_TRUE(h.signedRight) << h.line;
        EXPECT_NE(h.line.find("\"type\":\"application/json\""), std::string::npos) << h.line;
        EXPECT_NE(h.line.find("\"url\":\"https://admin.example/p/comment?id=" +
                              std::to_string(h.id) + "\""),
                  std::string::npos)
            << h.line;
        texts.insert(h.text);
    }
    EXPECT_EQ(texts, std::set<std::string>(comments.begin(), comments.end()));
    std::set<std::string> mailed;
    for (const auto& line : lines(out.path() + "/mail.jsonl")) {
        EXPECT_NE(line.find("\"subject\":\"Pelvoran 新留言 #"), std::string::npos) << line;
        EXPECT_NE(line.find("\"to\":[\"me@example.com\"]"), std::string::npos) << line;
        for (const auto& c : comments)
            if (exportedTexts(line).at(0).find(c) != std::string::npos)
                mailed.insert(c);
    }
    EXPECT_EQ(mailed, texts);
    EXPECT_TRUE(waitUntil(
        [&] {
            return runServerCommand({"notify", "list", "--state", state.path()})
                       .out.find("待发送：0 条") != std::string::npos;
        },
        60s));

    const CommandResult test = runServerCommand({"notify", "test", "1", "--state", state.path()});
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_NE(test.out.find("已送达"), std::string::npos) << test.out;
    // A receiver tells the test from a comment.
    const std::vector<Hook> received = hooks(out.path());
    const auto tests = std::count_if(received.begin(), received.end(), [](const Hook& h) {
        return h.id == 0 && h.line.find("\"source\":\"test\"") != std::string::npos;
    });
    EXPECT_EQ(tests, 1);
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

// Comments are posted while the server is killed at random moments, the
// receiver up all along: after the restarts every acknowledged comment
// reaches the webhook at least once, and each number names one text.
TEST(NotifyProcess, EveryAcknowledgedCommentIsNotifiedDespiteKills) {
    const TempDir state;
    const TempDir out;
    makeState(state.path());
    const int httpPort = freePort();
    ASSERT_EQ(runServerCommand({"notify", "add", "webhook",
                                "http://127.0.0.1:" + std::to_string(httpPort) + "/hook",
                                "--secret-file", secretFile(out.path()), "--state", state.path()})
                  .status,
              0);
    const auto up = receivers(httpPort, 0, out.path());
    std::mt19937 random(20261208);
    std::set<std::string> acknowledged;
    const std::vector<std::string> options{"--comments-per-hour", "0", "--notify-retry-ms", "100"};
    for (int round = 0; round < 3; ++round) {
        ServerProcess server(state.path(), options);
        // Killed sooner than the durability test's clients: every comment
        // acknowledged is a notification to wait for after the restarts.
        const PostedUntilKilled posted = postUntilKilled(
            server, random, 2,
            [&](int k, int i) {
                return "第" + std::to_string(round) + "轮 " + std::to_string(k) + "-" +
                       std::to_string(i);
            },
            10);
        acknowledged.insert(posted.acknowledged.begin(), posted.acknowledged.end());
    }
    ASSERT_GT(acknowledged.size(), 20u) << "too few comments to show anything";
    ServerProcess server(state.path(), options);
    const auto allArrived = [&] {
        std::set<std::string> arrived;
        for (const Hook& h : hooks(out.path()))
            arrived.insert(h.text);
        return std::includes(arrived.begin(), arrived.end(), acknowledged.begin(),
                             acknowledged.end());
    };
    EXPECT_TRUE(waitUntil(allArrived, 60s)) << server.errors();
    std::map<std::int64_t, std::string> byId;
    for (const Hook& h : hooks(out.path())) {
        EXPECT_TRUE(h.signedRight) << h.line;
        EXPECT_EQ(byId.emplace(h.id, h.text).first->second, h.text) << "two texts for #" << h.id;
    }
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

// Plain SMTP, and the password in clear, only to an address of this machine.
// In a mount namespace whose /etc/hosts maps 127.evil.example to loopback, a
// relay there that offers AUTH without TLS is refused; 127.0.0.1 and
// localhost (which libcurl answers itself, whatever /etc/hosts says) are not.
TEST(NotifyProcess, PlainSmtpOnlyToLoopbackAddresses) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unshare -m is not allowed here";
    const TempDir state;
    const TempDir out;
    makeState(state.path());
    const int smtpPort = freePort();
    const auto up = receivers(freePort(), smtpPort, out.path(), {"--smtp-auth"});
    const std::string hosts = out.path() + "/hosts";
    std::ofstream(hosts) << "127.0.0.1 127.evil.example\n192.0.2.1 localhost\n";
    const std::string password = out.path() + "/password";
    std::ofstream(password) << "pa55word\n";
    const struct {
        std::string host;
        bool sent; // the test mail, and with it the password
    } cases[] = {{"127.evil.example", false}, {"127.0.0.1", true}, {"localhost", true}};
    int id = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(runServerCommand({"notify", "add", "email", "me@example.com", "--smtp",
                                    "smtp://" + c.host + ":" + std::to_string(smtpPort), "--user",
                                    "me", "--password-file", password, "--state", state.path()})
                      .status,
                  0);
        const std::string log = out.path() + "/test-" + c.host;
        ChildProcess test(
            {"unshare", "-m", "sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"", hosts,
             PELVORAN_SERVER_EXE, "notify", "test", std::to_string(++id), "--state", state.path()},
            log);
        EXPECT_EQ(test.stop(0, 30s), c.sent ? 0 : 1) << c.host << fileBytes(log);
        EXPECT_EQ(lines(out.path() + "/auth.jsonl").size(),
                  static_cast<std::size_t>(std::count_if(std::begin(cases), &c + 1,
                                                         [](const auto& k) { return k.sent; })))
            << c.host << ": " << fileBytes(out.path() + "/auth.jsonl");
    }
}

// notify list prints stored text so that none of it acts on the terminal or
// reorders what it shows, and never a password in an address: a new
// address with one is refused, and one stored before shows as ***.
TEST(NotifyProcess, ListShowsStoredTextSafelyAndNoPasswordInAnAddress) {
    const TempDir state;
    const TempDir files;
    makeState(state.path());
    const std::string secret = secretFile(files.path());
    const struct {
        std::vector<std::string> args;
        std::string named; // in the refusal
    } refused[] = {
        {{"webhook", "https://user:pa55@hooks.example/p", "--secret-file", secret},
         "--secret-file"},
        {{"email", "me@example.com", "--smtp", "smtps://me:pa55@smtp.example.com"},
         "--password-file"},
    };
    for (const auto& r : refused) {
        std::vector<std::string> args{"notify", "add"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.insert(args.end(), {"--state", state.path()});
        const CommandResult result = runServerCommand(args);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find(r.named), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("pa55"), std::string::npos) << result.err;
    }
    ASSERT_EQ(runServerCommand({"notify", "add", "email", "me@example.com", "--smtp",
                                "smtps://smtp.example.com", "--user", "me\x1b[2J\u202Eresu",
                                "--password-file", secret, "--state", state.path()})
                  .status,
              0);
    {
        // As a server that took user information in an address stored it.
        pelvoran::server::Database db(state.path() + "/comments.sqlite");
        pelvoran::server::Recipient before;
        before.address = "https://user:pa55@hooks.example/p?q=1";
        before.secret = "k";
        db.outbox().recordTries(
            {{0, db.outbox().addRecipient(before), "bad\x1b]0;title\x07 \u2067x", {}, false}},
            std::chrono::sys_seconds(std::chrono::seconds(1800000000)));
    }
    const std::string listed = runServerCommand({"notify", "list", "--state", state.path()}).out;
    for (const char* raw : {"\x1b", "\u202E", "\u2067", "\x07", "pa55"})
        EXPECT_EQ(listed.find(raw), std::string::npos) << testing::PrintToString(raw) << listed;
    for (const char* shown : {"me\\x1b[2J\\u202eresu", "bad\\x1b]0;title\\x07 \\u2067x",
                              "https://***@hooks.example/p?q=1"})
        EXPECT_NE(listed.find(shown), std::string::npos) << shown << "\n" << listed;
}

// With its receiver down, a recipient's failures are said at once: one log
// line at the first (not one a try), and the outbox and the failures in
// /metrics; once it is back, one line says how long it failed and how many
// notifications waited, and the outbox's figures are back to none.
TEST(NotifyProcess, FailuresAreSaidAtOnceAndTheRecoveryToo) {
    const TempDir state;
    const TempDir out;
    makeState(state.path());
    HeldPort held;
    const int httpPort = held.port();
    ASSERT_EQ(addWebhook(state.path(), httpPort, out.path()), 0);
    ServerProcess server(state.path(), {"--notify-retry-ms", "100"});
    for (const char* text : {"CommentText=one", "CommentText=two"})
        ASSERT_EQ(statusOf(httpExchange(server.port(), post("/Canon/comment.asp", text))), 200);
    std::map<std::string, double> down;
    EXPECT_TRUE(waitUntil(
        [&] {
            down = metrics(state.path());
            return down["pelvoran_notification_failures_total"] >= 3 &&
                   down["pelvoran_notification_oldest_pending_seconds"] >= 1;
        },
        60s))
        << server.errors();
    EXPECT_EQ(down["pelvoran_notifications_pending"], 2);
    EXPECT_EQ(occurrences(server.errors(), "发送失败，将按间隔重试"), 1u) << server.errors();
    EXPECT_EQ(occurrences(server.errors(), "已恢复"), 0u) << server.errors();

    held.release();
    const auto up = receivers(httpPort, 0, out.path());
    // The delay between tries doubles up to 360 times the first (36 s here):
    // a slow machine may have failed often enough before the receiver is up.
    ASSERT_TRUE(waitUntil([&] { return hooks(out.path()).size() >= 2; }, 60s)) << server.errors();
    EXPECT_TRUE(waitUntil([&] { return occurrences(server.errors(), "已恢复") == 1; }, 60s));
    EXPECT_NE(server.errors().find("期间有 2 条通知在等待"), std::string::npos) << server.errors();
    const auto back = metrics(state.path());
    EXPECT_EQ(back.at("pelvoran_notifications_pending"), 0);
    EXPECT_EQ(back.at("pelvoran_notification_oldest_pending_seconds"), 0);
    EXPECT_GE(back.at("pelvoran_notification_failures_total"),
              down["pelvoran_notification_failures_total"]);
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

// A test send that arrives ends the streak as a delivery does: notify list
// shows no failure or error any more, and what the failures held back is
// sent without waiting out the delay.
TEST(NotifyProcess, ATestThatArrivesEndsTheStreak) {
    const TempDir state;
    const TempDir out;
    makeState(state.path());
    HeldPort held;
    const int httpPort = held.port();
    ASSERT_EQ(addWebhook(state.path(), httpPort, out.path()), 0);
    // A failure holds its recipient back for a minute.
    ServerProcess server(state.path(), {"--notify-retry-ms", "60000"});
    ASSERT_EQ(statusOf(httpExchange(server.port(), post("/Canon/comment.asp", "CommentText=held"))),
              200);
    const auto listed = [&] {
        return runServerCommand({"notify", "list", "--state", state.path()}).out;
    };
    ASSERT_TRUE(waitUntil([&] { return listed().find("连续失败 1 次") != std::string::npos; }, 60s))
        << listed();
    held.release();
    const auto up = receivers(httpPort, 0, out.path());
    const CommandResult test = runServerCommand({"notify", "test", "1", "--state", state.path()});
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_NE(test.out.find("此前连续失败 1 次"), std::string::npos) << test.out;
    const std::string after = listed();
    EXPECT_EQ(after.find("连续失败"), std::string::npos) << after;
    EXPECT_EQ(after.find("上次错误"), std::string::npos) << after;
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto all = hooks(out.path());
            return std::any_of(all.begin(), all.end(),
                               [](const Hook& h) { return h.text == "held"; });
        },
        60s))
        << server.errors();
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

// A recipient that never answers holds up no other: the other's webhook
// arrives while the silent one's send is still waiting for its answer.
TEST(NotifyProcess, ARecipientThatNeverAnswersDelaysNoOther) {
    const TempDir state;
    const TempDir out;
    makeState(state.path());
    SilentPeer silent;
    const int httpPort = freePort();
    for (const int port : {silent.port(), httpPort}) // the silent one first
        ASSERT_EQ(addWebhook(state.path(), port, out.path()), 0);
    const auto up = receivers(httpPort, 0, out.path());
    // Each send may take 10 s.
    ServerProcess server(state.path(), {"--notify-retry-ms", "10000"});
    ASSERT_EQ(statusOf(httpExchange(server.port(), post("/Canon/comment.asp", "CommentText=both"))),
              200);
    ASSERT_TRUE(silent.take(30s)) << server.errors();
    ASSERT_TRUE(waitUntil([&] { return !hooks(out.path()).empty(); }, 30s)) << server.errors();
    EXPECT_TRUE(silent.stillOpen()) << "the other's delivery waited for the silent one's end";
    EXPECT_EQ(server.stop(SIGTERM), 0) << "the silent send was not cut short";
}

// "试发一条" to a recipient that never answers keeps the admin listener free:
// /metrics answers while the test send waits, a second one to the same
// recipient is refused at once, and the page that asked for the first is
// answered once it ends (here cut short by SIGTERM).
TEST(NotifyProcess, ATestSendBlocksNoOtherRequest) {
    const TempDir state;
    const TempDir out;
    makeState(state.path());
    SilentPeer silent;
    ASSERT_EQ(addWebhook(state.path(), silent.port(), out.path()), 0);
    ServerProcess server(state.path(), {"--notify-retry-ms", "10000"});
    const int admin = adminPort(state.path());
    const std::string signIn =
        httpExchange(admin, "GET /notify" + signInQuery(state.path()) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const auto set = signIn.find("Set-Cookie: ");
    ASSERT_NE(set, std::string::npos) << signIn;
    const std::string cookie =
        "Cookie: " + signIn.substr(set + 12, signIn.find(';', set) - set - 12) + "\r\n";
    const std::string page = bodyOf(
        httpExchange(admin, "GET /notify HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                cookie + "\r\n"));
    const std::string csrf = csrfOf(page);
    ASSERT_FALSE(csrf.empty()) << page;

    const int asking = connectFrom(admin, "127.0.0.1");
    ASSERT_GE(asking, 0);
    const std::string test = post("/notify", "csrf=" + csrf + "&action=test&id=1", cookie);
    ASSERT_EQ(::send(asking, test.data(), test.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(test.size()));
    ASSERT_TRUE(silent.take(30s)) << server.errors();
    EXPECT_FALSE(metrics(state.path()).empty()) << "/metrics waited for the test send";
    const std::string again = httpExchange(admin, test);
    EXPECT_EQ(statusOf(again), 409) << "a second test send to the same recipient";
    EXPECT_NE(again.find("还在进行"), std::string::npos) << again;
    pollfd answered{asking, POLLIN, 0};
    EXPECT_EQ(::poll(&answered, 1, 0), 0) << "answered before the test send ended";
    EXPECT_TRUE(silent.stillOpen());
    EXPECT_EQ(server.stop(SIGTERM), 0);
    const std::string reply = exchangeOn(asking, "", 10s);
    ::close(asking);
    EXPECT_EQ(statusOf(reply), 200) << reply;
    EXPECT_NE(reply.find("试发已中断"), std::string::npos) << reply;
}

// Comments that look like spam are held, never lost: each sender hears
// what any other does, /metrics and the admin page count them, the export
// and comments list say why, and none is queued for a recipient until it
// is let through, when it is, once. The ordinary lens comments sent beside
// them are not held.
TEST(NotifyProcess, LikelySpamIsHeldAndNotifiedOnlyOnceLetThrough) {
    namespace held = pelvoran::server;
    const TempDir state;
    const TempDir out;
    makeState(state.path());
    ASSERT_EQ(addWebhook(state.path(), freePort(), out.path()), 0);
    ServerProcess server(state.path());
    const std::string copied =
        "这个镜头的编号在卡口上找不到，请问应该看哪里？说明书上的位置和实物不一样";
    const struct {
        bool web; // the lookup page's form; otherwise the tool's body
        std::string text;
        std::string from; // the client: 127.0.N.1 is network N
        const char* held;
    } cases[] = {
        {false, "便宜出镜头，看 example[.]com", "127.0.0.1", held::kHeldLink},
        {true, "ｗｗｗ．ｅｘａｍｐｌｅ．ｏｒｇ 有货", "127.0.0.1", held::kHeldLink},
        {true, "电话 １３８ １２３４ ５６７８", "127.0.0.1", held::kHeldPhone},
        {false, "有事加\u200BQQ：12345678", "127.0.0.1", held::kHeldContact},
        {false, copied + " 11", "127.0.1.1", ""},
        {true, copied + " 22", "127.0.2.1", held::kHeldCopy},
        {false, "EF 24-105mm f/4L IS USM，编号 2345678901，UE0945 是哪年的？", "127.0.0.1", ""},
        {true, "RF 24-70mm F2.8 L IS USM 编号 12345678，2019 年买的", "127.0.0.1", ""},
    };
    const auto formValue = [](const std::string& text) {
        return pelvoran::percentEncode(text, [](unsigned char c) { return std::isalnum(c) != 0; });
    };
    for (const auto& c : cases) {
        const std::string reply = httpExchange(server.port(),
                                               c.web ? post("/comment", "text=" + formValue(c.text))
                                                     : post(kComment, "CommentText=" + c.text),
                                               10s, c.from);
        EXPECT_EQ(statusOf(reply), 200) << c.text << reply;
        if (c.web) // held or not, the same receipt with its code
            EXPECT_NE(bodyOf(reply).find("id=\"reply-code-shown\""), std::string::npos) << reply;
        else
            EXPECT_EQ(bodyOf(reply), held::daemon_text::kStored) << c.text;
    }
    const auto exported = [&] {
        std::map<std::string, std::pair<std::int64_t, std::string>> held; // by text: id, why
        std::istringstream lines(
            runServerCommand({"comments", "export", "--state", state.path()}).out);
        for (std::string line; std::getline(lines, line);) {
            const auto why = line.rfind("\"held\":\"") + 8;
            held[exportedTexts(line).at(0)] = {std::atoll(line.c_str() + 6),
                                               line.substr(why, line.find('"', why) - why)};
        }
        return held;
    };
    auto stored = exported();
    for (const auto& c : cases)
        EXPECT_EQ(stored[c.text].second, c.held) << c.text;
    EXPECT_NE(runServerCommand({"comments", "list", "--state", state.path()})
                  .out.find(held::heldText(held::kHeldPhone) + "\n"),
              std::string::npos);
    auto counted = metrics(state.path());
    EXPECT_EQ(counted["pelvoran_comments_held_total{reason=\"link\"}"], 2);
    EXPECT_EQ(counted["pelvoran_comments_held_total{reason=\"copy\"}"], 1);
    EXPECT_EQ(counted["pelvoran_comments_held_waiting"], 5);
    EXPECT_EQ(counted["pelvoran_comments_stored_total"], 8);
    const std::string database = state.path() + "/comments.sqlite";
    constexpr char kQueued[] = "SELECT count(*) FROM notify_outbox";
    EXPECT_EQ(countIn(database, kQueued), 3) << "a held comment was queued";

    const std::string cookie = "Cookie: " + login(state.path()) + "\r\n";
    const std::string page = bodyOf(adminGet(state.path(), "/comments", cookie));
    EXPECT_NE(page.find("有 <a href=\"/comments#held\">5 条疑似垃圾留言</a>待处理"),
              std::string::npos)
        << page;
    const auto heldList = page.find("<h2 id=\"held\">");
    for (const auto& c : cases)
        EXPECT_EQ(page.find(c.text) > heldList, *c.held != '\0') << c.text;
    ASSERT_FALSE(csrfOf(page).empty()) << page;
    const std::string approve = post(
        "/comments/approve",
        "csrf=" + csrfOf(page) + "&id=" + std::to_string(stored[copied + " 22"].first), cookie);
    for (int click = 0; click < 2; ++click) {
        EXPECT_EQ(statusOf(httpExchange(adminPort(state.path()), approve)), 303);
        EXPECT_EQ(countIn(database, kQueued), 4) << "let through, notified once";
    }
    EXPECT_EQ(exported()[copied + " 22"].second, "");
    EXPECT_EQ(metrics(state.path())["pelvoran_comments_held_waiting"], 4);
    EXPECT_EQ(server.stop(SIGTERM), 0);
}
