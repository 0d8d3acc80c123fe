// The server as a process on PostgreSQL: a primary with a synchronous
// standby, both started by the test. A comment is answered 200 once both
// machines have it, and a planned restart of the primary between two
// comments costs none; without the standby the primary waits, the comment is
// answered 503 within the busy timeout and /healthz says why, and a second
// try of it is not stored twice; the commands on the state directory then
// work on the same database.
#include "server/cli/cli_texts.h"
#include "server/daemon/daemon_texts.h"
#include "tests/support/driver_process.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/raw_database.h"
#include "tests/support/raw_store.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace pelvoran::test;
using namespace std::chrono_literals;
namespace cli_text = pelvoran::server::cli_text;
namespace daemon_text = pelvoran::server::daemon_text;

namespace {

const std::string kComment = "/Canon/comment.asp";

/// The body of /healthz once it has `text`, asked for up to 10 s.
std::string healthOnce(int port, const std::string& text) {
    std::string body;
    for (int i = 0; i < 100; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(100ms);
        body = bodyOf(httpExchange(
            port, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        if (body.find(text) != std::string::npos)
            break;
    }
    return body;
}

/// Waits up to 30 s for a daily backup in `state` whose audit log has a
/// line with `text`; whether one came.
bool dailyBackupWith(const std::string& state, const std::string& text) {
    return waitUntil(
        [&] {
            std::error_code none;
            for (const auto& e : std::filesystem::directory_iterator(state + "/backups", none)) {
                if (!e.path().filename().string().starts_with("comments-"))
                    continue;
                for (const std::string& line : RawDatabase(e.path()).rows("audit_log"))
                    if (line.find(text) != std::string::npos)
                        return true;
            }
            return false;
        },
        30s);
}

} // namespace

TEST(ServerOnPostgres, CommentsAreOnBothMachinesOrAnswered503) {
    if (const std::string why = PostgresCluster::unavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    PostgresCluster cluster(true);
    const std::string uri = cluster.createDatabase();
    const std::string name = uri.substr(uri.rfind('/') + 1);
    const TempDir state;
    ServerProcess server(state.path(), {"--database", uri, "--busy-timeout", "500"});

    EXPECT_EQ(withoutAge(healthOnce(server.port(), "ok\n")), "ok\n") << "a standby is connected";
    EXPECT_EQ(statusOf(httpExchange(server.port(), post(kComment, "CommentText=both"))), 200);
    // A planned restart of the primary between two comments ends the
    // server's sessions: the next comment is not answered the worse for it.
    cluster.restartPrimary();
    EXPECT_EQ(statusOf(httpExchange(server.port(), post(kComment, "CommentText=restarted"))), 200);
    RawStore primary(uri);
    EXPECT_EQ(primary.scalar("SELECT count(*) FROM comments WHERE text = 'both'"), 1);
    EXPECT_EQ(primary.scalar("SELECT count(*) FROM comments WHERE text = 'restarted'"), 1);
    EXPECT_FALSE(fileBytes(state.path() + "/comments.sqlite").size() > 0)
        << "no SQLite file beside PostgreSQL";

    cluster.stopStandby();
    // Answered, not left waiting for the standby: the exchange's limit only
    // bounds the test.
    EXPECT_EQ(statusOf(httpExchange(server.port(), post(kComment, "CommentText=one"), 60s)), 503);
    const std::string health = healthOnce(server.port(), "仅一台机器");
    EXPECT_NE(health.find("仅一台机器"), std::string::npos) << health;
    EXPECT_NE(health.find("pelvoran_standby"), std::string::npos) << "names the standby";

    cluster.startStandby();
    // The primary kept the cancelled commit: another client's same text is
    // its own comment, and the user's second try is answered as stored and
    // makes no second copy.
    EXPECT_EQ(
        statusOf(httpExchange(server.port(), post(kComment, "CommentText=one"), 30s, "127.0.0.2")),
        200);
    EXPECT_EQ(primary.scalar("SELECT count(*) FROM comments WHERE text = 'one'"), 2);
    EXPECT_EQ(statusOf(httpExchange(server.port(), post(kComment, "CommentText=one"))), 200);
    EXPECT_EQ(primary.scalar("SELECT count(*) FROM comments WHERE text = 'one'"), 2);
    EXPECT_EQ(statusOf(httpExchange(server.port(), post(kComment, "CommentText=again"))), 200);
    EXPECT_EQ(primary.scalar("SELECT count(*) FROM comments WHERE text IN ('both', 'again')"), 2);
    // Synchronous on the standby's disk; visible there once replayed.
    std::string onStandby;
    for (int i = 0; i < 100 && onStandby != "2"; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(100ms);
        onStandby = cluster.query(cluster.standbyPort(), name,
                                  "SELECT count(*) FROM comments WHERE text IN ('both', 'again')");
    }
    EXPECT_EQ(onStandby, "2");
    ASSERT_EQ(server.stop(SIGTERM), 0);
    const std::string log = server.errors();
    EXPECT_NE(log.find("已取消：同步备机没有确认"), std::string::npos) << log;

    // The commands on that state directory work on the same database.
    const CommandResult exported =
        runServerCommand({"comments", "export", "--state", state.path()});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const auto texts = exportedTexts(exported.out);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "both"), 1) << exported.out;
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "again"), 1) << exported.out;
    // Or with the database named by its address, as the usage says.
    const CommandResult deleted =
        runServerCommand({"comments", "delete", "1", "--state", state.path(), "--database", uri});
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(primary.scalar("SELECT count(*) FROM comments WHERE text = 'both'"), 0);
    const CommandResult published = runServerCommand(
        {"release", "set", "--state", state.path(), "--version", "1.06", "--address",
         "https://x.cn/Pelvoran.exe", "--date", "2026-12-09", "--notes", "说明"});
    ASSERT_EQ(published.status, 0) << published.err;
    EXPECT_EQ(primary.scalar("SELECT count(*) FROM release WHERE version = '1.06'"), 1);
    const TempDir elsewhere;
    makeState(elsewhere.path());
    ASSERT_EQ(
        runServerCommand({"backup", elsewhere.path() + "/old.sqlite", "--state", elsewhere.path()})
            .status,
        0);
    const CommandResult restored =
        runServerCommand({"restore", elsewhere.path() + "/old.sqlite", "--state", state.path()});
    EXPECT_NE(restored.status, 0);
    EXPECT_NE(restored.err.find("--database"), std::string::npos) << restored.err;
}

namespace {

using Steady = std::chrono::steady_clock;

long long msSince(Steady::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

/// The requests of one kind while the database hung: how many, how many
/// answered with each status, and the longest wait.
struct Answers {
    int count = 0;
    std::map<int, int> statuses;
    long long longest = 0; // ms
    void add(int status, long long took) {
        ++count;
        ++statuses[status];
        longest = std::max(longest, took);
    }
    std::string shown() const {
        std::string s;
        for (const auto& [status, n] : statuses)
            s += std::to_string(n) + " × " + std::to_string(status) + ", ";
        return s + "longest " + std::to_string(longest) + " ms";
    }
};

/// SIGCONT to what freeze() stopped, on every way out of the scope.
struct Frozen {
    explicit Frozen(PostgresCluster& c) : cluster(c) { cluster.freeze(); }
    ~Frozen() { cluster.thaw(); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    PostgresCluster& cluster;
};

} // namespace

// Both machines of the database hang (SIGSTOP: a frozen host, a cut link)
// while update checks, /healthz and comments arrive. Update checks are
// answered 200 as ever; /healthz says 503 without naming where the database
// is; comments are answered 503 before the tool gives up (5 s). Once the
// machines go on, every comment sent again by its client is there once:
// stored by then, or stored now. Asked to stop while they hang, the server
// ends.
TEST(ServerOnPostgres, AHangingDatabaseHoldsUpNoAnswer) {
    if (const std::string why = PostgresCluster::unavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    PostgresCluster cluster(true);
    const std::string uri = cluster.createDatabase();
    const std::string name = uri.substr(uri.rfind('/') + 1);
    const TempDir state;
    ServerProcess server(state.path(),
                         {"--database", uri, "--busy-timeout", "500", "--comments-per-hour", "0"});
    const int port = server.port();
    ASSERT_TRUE(healthOnce(port, "ok\n").starts_with("ok\n"));
    const std::string health =
        "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

    // Three clients post one after another, from before the machines hang
    // until after /healthz said so, so that some commits are under way then.
    std::mutex m;
    std::map<std::string, std::string> clientOf; // text: its client
    std::map<std::string, int> firstAnswer;      // text: its status
    Answers comments, checks, healthz;           // those asked while the machines hang
    long long longestComment = 0;                // ms, of any comment
    std::atomic<bool> frozen = false, done = false;
    std::atomic<int> answeredWhileFrozen = 0;
    std::vector<std::thread> clients;
    // Ended on every way out, before what they use goes.
    struct Joined {
        std::atomic<bool>& done;
        std::vector<std::thread>& threads;
        ~Joined() {
            done = true;
            for (auto& t : threads)
                t.join();
        }
    } joined{done, clients};
    for (int k = 0; k < 3; ++k)
        clients.emplace_back([&, k] {
            const std::string client = "127.0.0." + std::to_string(2 + k);
            for (int i = 0; !done; ++i) {
                const std::string text = "frozen-" + std::to_string(k) + "-" + std::to_string(i);
                const bool during = frozen;
                const auto start = Steady::now();
                const int status = statusOf(
                    httpExchange(port, post(kComment, "CommentText=" + text), 60s, client));
                const long long took = msSince(start);
                const std::lock_guard lock(m);
                clientOf[text] = client;
                firstAnswer[text] = status;
                longestComment = std::max(longestComment, took);
                if (during) {
                    comments.add(status, took);
                    ++answeredWhileFrozen;
                }
            }
        });
    clients.emplace_back([&] {
        while (!done) {
            const bool during = frozen;
            const auto start = Steady::now();
            const int status = statusOf(httpExchange(port, updateQuestion(), 60s));
            const long long took = msSince(start);
            if (during) {
                const std::lock_guard lock(m);
                checks.add(status, took);
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    const auto stopThreads = [&] {
        done = true;
        for (auto& t : clients)
            t.join();
        clients.clear();
    };
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::lock_guard lock(m);
            return firstAnswer.size() >= 6;
        },
        60s));

    std::vector<std::string> bodies; // of /healthz while the machines hang
    long long unhealthyAfter = -1;   // ms from the freeze to the first 503
    {
        const Frozen hang(cluster);
        const auto frozenAt = Steady::now();
        frozen = true;
        while (msSince(frozenAt) < 60'000) {
            const auto start = Steady::now();
            const std::string reply = httpExchange(port, health, 60s);
            healthz.add(statusOf(reply), msSince(start));
            bodies.push_back(bodyOf(reply));
            if (statusOf(reply) == 503 && unhealthyAfter < 0)
                unhealthyAfter = msSince(frozenAt);
            // Enough seen: /healthz said it, and each client was answered
            // twice since.
            if (unhealthyAfter >= 0 && answeredWhileFrozen >= 9)
                break;
            std::this_thread::sleep_for(100ms);
        }
        frozen = false;
        stopThreads();
    }
    std::printf("while the database hung: update checks %s; /healthz %s, 503 after %lld ms; "
                "comments %s; the longest comment of the test %lld ms\n",
                checks.shown().c_str(), healthz.shown().c_str(), unhealthyAfter,
                comments.shown().c_str(), longestComment);
    EXPECT_GE(unhealthyAfter, 0) << "/healthz never said the database does not answer";
    EXPECT_GT(checks.count, 0);
    EXPECT_EQ(checks.statuses[200], checks.count) << "an update check not answered 200";
    EXPECT_LT(checks.longest, 3000) << "an update check waited";
    EXPECT_LT(healthz.longest, 3000) << "/healthz waited";
    EXPECT_EQ(comments.statuses[503], comments.count)
        << "a comment answered otherwise than 503 while the database hung";
    EXPECT_LT(longestComment, 5000) << "a comment answered after the tool gave up";
    // The URI's parts are the publisher's to read, in the log, and no one
    // else's.
    const std::string primaryPort = std::to_string(cluster.primaryPort());
    for (const std::string& body : bodies)
        for (const std::string& part :
             {std::string("127.0.0.1"), primaryPort, name, std::string("pelvoran")})
            EXPECT_EQ(body.find(part), std::string::npos) << part << " in /healthz: " << body;
    EXPECT_NE(bodies.back().find("数据库没有答复"), std::string::npos) << bodies.back();

    // Going on: each comment not answered 200 is sent again by its client
    // until it is; none is then there twice, none answered 200 missing.
    RawStore primary(uri);
    int sentAgain = 0, storedBeforeAgain = 0;
    for (const auto& first : firstAnswer) {
        const std::string& text = first.first;
        if (first.second == 200)
            continue;
        ++sentAgain;
        storedBeforeAgain +=
            primary.scalar("SELECT count(*) FROM comments WHERE text = '" + text + "'") > 0;
        int again = 0;
        EXPECT_TRUE(waitUntil(
            [&] {
                again = statusOf(httpExchange(server.port(), post(kComment, "CommentText=" + text),
                                              60s, clientOf[text]));
                return again == 200;
            },
            60s))
            << text << ": " << again;
    }
    std::map<std::string, int> copies;
    for (const std::string& text : primary.texts("SELECT text FROM comments"))
        ++copies[text];
    for (const auto& [text, status] : firstAnswer)
        EXPECT_EQ(copies[text], 1) << text << ", first answered " << status;
    EXPECT_EQ(withoutAge(healthOnce(server.port(), "ok\n")), "ok\n");
    std::printf("%zu comments, %d not answered 200 and stored once sent again, %d of them stored "
                "by a commit under way when the machines hung\n",
                firstAnswer.size(), sentAgain, storedBeforeAgain);

    // Asked to stop while the machines hang again (long enough for every
    // thread of the server to wait on them), a comment sent just before:
    // the server ends all the same, and the comment, answered or refused,
    // is not said to be stored.
    {
        const Frozen hang(cluster);
        EXPECT_NE(healthOnce(port, "数据库没有答复").find("数据库没有答复"), std::string::npos);
        int lastAnswer = 0;
        std::thread last([&] {
            lastAnswer =
                statusOf(httpExchange(port, post(kComment, "CommentText=at-the-end"), 60s));
        });
        const auto asked = Steady::now();
        const int status = server.stop(SIGTERM, 60s); // the limit only bounds the test
        const long long took = msSince(asked);
        last.join();
        std::printf("asked to stop while the database hung: ended after %lld ms\n", took);
        EXPECT_EQ(status, 0) << "not ended within a minute, or not cleanly";
        EXPECT_NE(lastAnswer, 200);
    }
    EXPECT_EQ(primary.scalar("SELECT count(*) FROM comments WHERE text = 'at-the-end'"), 0);
}

// A --database that is no PostgreSQL URI is refused before anything starts,
// and so is one with a password, which ps would show to every user.
TEST(ServerOnPostgres, DatabaseOptionIsCheckedFirst) {
    const TempDir state;
    const struct {
        const char* database;
        std::string says;
    } cases[] = {
        {"/var/lib/pelvoran-server/comments.sqlite", cli_text::kServeDatabaseNotPostgres},
        {"postgresql://pelvoran:hunter2@127.0.0.1:1/pelvoran",
         daemon_text::passwordInLocation("postgresql://pelvoran@127.0.0.1:1/pelvoran")},
    };
    for (const auto& c : cases) {
        const CommandResult r =
            runServerCommand({"serve", "--state", state.path(), "--listen", "127.0.0.1:0",
                              "--admin-listen", "127.0.0.1:0", "--database", c.database});
        EXPECT_NE(r.status, 0) << c.database;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
    }
}

// A publisher moves from SQLite to PostgreSQL and back with backup and
// restore: every comment, number, release, history row, recipient and
// audit line comes back as it was, no number is given twice, and no
// session or sign-in code of the backup comes back.
TEST(ServerOnPostgres, BackupAndRestoreMoveBetweenTheStores) {
    if (const std::string why = PostgresCluster::unavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    PostgresCluster cluster(false);
    const TempDir sqliteState, postgresState, backAgain, files;
    {
        ServerProcess server(sqliteState.path());
        // The second held as likely spam: the round trip keeps why; the
        // first with a reply key, and answered: both come back.
        const std::string key = "Pelvoran-Reply-Key: " + std::string(43, 'k') + "\r\n";
        for (const auto& [text, header] :
             {std::pair<const char*, std::string>{"CommentText=一", key},
              {"CommentText=二 QQ 12345", ""},
              {"CommentText=三", ""}})
            ASSERT_EQ(statusOf(httpExchange(server.port(), post(kComment, text, header))), 200);
        ASSERT_EQ(server.stop(SIGTERM), 0);
    }
    const std::string& a = sqliteState.path();
    {
        RawDatabase answered(a + "/comments.sqlite");
        ASSERT_EQ(answered.scalar("SELECT count(*) FROM comments WHERE reply_key <> ''"), 1);
        ASSERT_EQ(answered.exec("INSERT INTO answers VALUES (1, '回复', 5, 0)"), SQLITE_OK);
    }
    std::ofstream(files.path() + "/secret") << "webhook-secret";
    // A sign-in address printed with no server running, waiting in the backup.
    EXPECT_EQ(runServerCommand({"admin-url", "--state", a}).status, 1);
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"release", "set", "--state", a, "--version", "1.06", "--address",
              "https://x.cn/Pelvoran.exe", "--date", "十二月", "--notes", "说明"},
             {"release", "rollout", "30", "--state", a},
             {"notify", "add", "webhook", "https://hooks.example/p", "--secret-file",
              files.path() + "/secret", "--state", a},
             {"comments", "delete", "3", "--state", a}, // the highest number: not to be reused
             {"backup", files.path() + "/from-sqlite.sqlite", "--state", a}}) {
        const CommandResult r = runServerCommand(command);
        ASSERT_EQ(r.status, 0) << command[0] << " " << command[1] << ": " << r.err;
    }

    const std::string uri = cluster.createDatabase();
    const CommandResult into =
        runServerCommand({"restore", files.path() + "/from-sqlite.sqlite", "--database", uri});
    ASSERT_EQ(into.status, 0) << into.err;
    const std::string counted = cli_text::tableRows(cli_text::kCommentsTable, 2) + "，" +
                                cli_text::tableRows(cli_text::kReleaseHistoryTable, 1) + "，" +
                                cli_text::tableRows(cli_text::kAuditLogTable, 4) + "，" +
                                cli_text::tableRows(cli_text::kRecipientsTable, 1);
    EXPECT_NE(into.out.find(counted), std::string::npos) << into.out;
    EXPECT_EQ(RawStore(uri).scalar("SELECT count(*) FROM admin_sessions"), 0)
        << "a session or sign-in code of the backup came back";
    const CommandResult again =
        runServerCommand({"restore", files.path() + "/from-sqlite.sqlite", "--database", uri});
    EXPECT_NE(again.status, 0) << "into a database that holds rows";
    EXPECT_NE(again.err.find(cli_text::kAddReplace), std::string::npos) << again.err;
    {
        ServerProcess server(postgresState.path(), {"--database", uri});
        const CommandResult busy = runServerCommand(
            {"restore", files.path() + "/from-sqlite.sqlite", "--database", uri, "--replace"});
        EXPECT_NE(busy.status, 0) << "while a server is connected";
        EXPECT_NE(busy.err.find(cli_text::kStopServersFirst), std::string::npos) << busy.err;
        // Today's backup, made before the restore below.
        ASSERT_TRUE(dailyBackupWith(postgresState.path(), "恢复到 PostgreSQL 数据库"));
        ASSERT_EQ(server.stop(SIGTERM), 0);
    }
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"restore", files.path() + "/from-sqlite.sqlite", "--database", uri, "--replace"},
             {"backup", files.path() + "/from-postgres.sqlite", "--state", postgresState.path()}}) {
        const CommandResult r = runServerCommand(command);
        ASSERT_EQ(r.status, 0) << command[0] << ": " << r.err;
    }
    {
        // The restore gave the day's backup back: it is made again, of the
        // restored data.
        ServerProcess server(postgresState.path(), {"--database", uri});
        EXPECT_TRUE(dailyBackupWith(postgresState.path(), "替换了其中原有的数据"));
        ASSERT_EQ(server.stop(SIGTERM), 0);
    }
    makeState(backAgain.path());
    const CommandResult back = runServerCommand(
        {"restore", files.path() + "/from-postgres.sqlite", "--state", backAgain.path()});
    ASSERT_EQ(back.status, 0) << back.err;

    RawDatabase before(a + "/comments.sqlite"), after(backAgain.path() + "/comments.sqlite");
    for (const char* table :
         {"comments", "answers", "release", "release_history", "notify_recipients", "field_counts"})
        EXPECT_EQ(after.rows(table), before.rows(table)) << table;
    const auto lines = before.rows("audit_log");
    const auto kept = after.rows("audit_log");
    ASSERT_GE(kept.size(), lines.size());
    EXPECT_EQ(
        std::vector<std::string>(kept.begin(), kept.begin() + static_cast<long>(lines.size())),
        lines)
        << "the audit log, line by line";
    EXPECT_NE(std::find_if(kept.begin() + static_cast<long>(lines.size()), kept.end(),
                           [](const std::string& line) {
                               return line.find("恢复到 PostgreSQL 数据库") != std::string::npos &&
                                      line.find("替换了其中原有的数据") != std::string::npos;
                           }),
              kept.end())
        << "the restore into PostgreSQL, in its audit log";
    EXPECT_GE(after.scalar("SELECT seq FROM sqlite_sequence WHERE name = 'comments'"), 3)
        << "number 3 was given, then deleted";
}

namespace {

/// The texts of the comments the webhooks written to `out` carried, each
/// as often as it came.
std::multiset<std::string> notifiedTexts(const std::string& out) {
    std::multiset<std::string> texts;
    std::ifstream in(out + "/webhook.jsonl");
    for (std::string line; std::getline(in, line);)
        for (const std::string& text : exportedTexts(line))
            texts.insert(text);
    return texts;
}

/// The version a server's update check offers now (its reply's first field).
std::string offered(int port) {
    const std::string body = bodyOf(httpExchange(port, updateQuestion()));
    return body.substr(0, body.find("[;]"));
}

} // namespace

// Two servers on one database: each comment notified once, a release
// published through one answered by the other, a sign-in address of one
// opening the other's pages once. Then the primary is killed
// under a load of comments and the standby promoted: every comment answered
// 200 is in the promoted database exactly once and notified, both servers
// answer again, and the real desktop tool's comment is stored.
TEST(ServerOnPostgres, TwoServersAndAFailoverLoseNoComment) {
    if (const std::string why = PostgresCluster::unavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    PostgresCluster cluster(true);
    const std::string uri = cluster.createDatabase();
    const std::string both = cluster.bothHostsUri(uri.substr(uri.rfind('/') + 1));
    const TempDir stateA, stateB, out;
    // No limit on comments an hour: the load comes from one address.
    const std::vector<std::string> options = {
        "--database",        both,  "--busy-timeout",      "1000",
        "--notify-retry-ms", "200", "--comments-per-hour", "0"};
    ServerProcess a(stateA.path(), options);
    ServerProcess b(stateB.path(), options);
    const int hookPort = freePort();
    std::ofstream(out.path() + "/secret") << "failover-secret\n";
    ChildProcess receiver({"/usr/bin/python3", PELVORAN_NOTIFY_RECEIVERS, "--http-port",
                           std::to_string(hookPort), "--smtp-port", "0", "--secret",
                           "failover-secret", "--out", out.path()},
                          out.path() + "/receivers.log");
    ASSERT_TRUE(waitUntil([&] { return !fileBytes(out.path() + "/receivers.log").empty(); }, 60s));
    const CommandResult added = runServerCommand(
        {"notify", "add", "webhook", "http://127.0.0.1:" + std::to_string(hookPort) + "/hook",
         "--secret-file", out.path() + "/secret", "--state", stateA.path()});
    ASSERT_EQ(added.status, 0) << added.err;

    // A normal run: twenty comments, half through each server.
    std::set<std::string> sent;
    for (int i = 0; i < 20; ++i) {
        const std::string text = "normal-" + std::to_string(i);
        ASSERT_EQ(
            statusOf(httpExchange((i % 2 ? b : a).port(), post(kComment, "CommentText=" + text))),
            200);
        sent.insert(text);
    }
    // Once no notification is left to send, every one that will ever be
    // sent has come: a second server's repeat would have come before.
    ASSERT_TRUE(waitUntil(
        [&] {
            return runServerCommand({"notify", "list", "--state", stateA.path()})
                       .out.find("待发送：0 条") != std::string::npos;
        },
        60s));
    const auto normal = notifiedTexts(out.path());
    EXPECT_EQ(std::set<std::string>(normal.begin(), normal.end()), sent);
    EXPECT_EQ(normal.size(), sent.size()) << "each comment notified once";

    ASSERT_EQ(runServerCommand({"release", "set", "--state", stateA.path(), "--version", "1.07",
                                "--address", "https://x.cn/Pelvoran.exe", "--date", "十二月",
                                "--notes", "说明"})
                  .status,
              0);
    const auto published = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitUntil([&] { return offered(b.port()) == "1.07"; }, 60s))
        << "the other server answers " << offered(b.port());
    const auto reached = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - published);

    // A sign-in address printed on one server's machine opens the other's
    // pages, once.
    const std::string printed = runServerCommand({"admin-url", "--state", stateA.path()}).out;
    const auto query = printed.find("/?signin=");
    ASSERT_NE(query, std::string::npos) << printed;
    const std::string signIn = "GET /comments" +
                               printed.substr(query + 1, printed.find('\n') - query - 1) +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(statusOf(httpExchange(adminPort(stateB.path()), signIn)), 303);
    EXPECT_EQ(statusOf(httpExchange(adminPort(stateA.path()), signIn)), 401);

    // The failover, under four clients posting to both servers.
    std::mutex m;
    std::set<std::string> acknowledged;
    std::atomic<bool> stop = false;
    std::atomic<std::int64_t> killedAt = 0; // steady ms, 0: not yet
    std::array<std::atomic<std::int64_t>, 2> answeringAgain{};
    const auto msNow = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    std::vector<std::thread> clients;
    for (int k = 0; k < 4; ++k)
        clients.emplace_back([&, k] {
            for (int i = 0; i < 100000 && !stop; ++i) {
                const std::string text = "load-" + std::to_string(k) + "-" + std::to_string(i);
                const int which = (k + i) % 2;
                const std::int64_t started = msNow();
                if (statusOf(httpExchange((which ? b : a).port(),
                                          post(kComment, "CommentText=" + text), 20s)) != 200) {
                    std::this_thread::sleep_for(20ms);
                    continue;
                }
                {
                    const std::lock_guard lock(m);
                    acknowledged.insert(text);
                }
                std::int64_t none = 0;
                if (killedAt != 0 && started > killedAt)
                    answeringAgain[static_cast<std::size_t>(which)].compare_exchange_strong(
                        none, msNow() - killedAt);
            }
        });
    // The primary dies under the load.
    const auto answeredSoFar = [&] {
        const std::lock_guard lock(m);
        return acknowledged.size();
    };
    EXPECT_TRUE(waitUntil([&] { return answeredSoFar() >= 40; }, 60s));
    killedAt = msNow();
    cluster.killPrimary();
    cluster.promoteStandby();
    const bool again =
        waitUntil([&] { return answeringAgain[0] != 0 && answeringAgain[1] != 0; }, 60s);
    // And some more after.
    const std::size_t atAgain = answeredSoFar();
    waitUntil([&] { return answeredSoFar() >= atAgain + 20; }, 60s);
    stop = true;
    for (auto& t : clients)
        t.join();
    EXPECT_TRUE(again) << "server A " << answeringAgain[0] << " ms, B " << answeringAgain[1]
                       << " ms\n"
                       << a.errors() << b.errors();

    // The real desktop tool, through server B.
    ::setenv("PELVORAN_DRIVER_COMMENTS", "换了主机之后", 1);
    FakeOpener opener;
    const DriverRun tool =
        runDriver("http://127.0.0.1:" + std::to_string(b.port()), "comments", opener);
    ::unsetenv("PELVORAN_DRIVER_COMMENTS");
    EXPECT_NE(tool.out.find("comment sent"), std::string::npos) << tool.out;
    acknowledged.insert("换了主机之后");

    const std::string promoted =
        "postgresql://pelvoran@127.0.0.1:" + std::to_string(cluster.standbyPort()) +
        uri.substr(uri.rfind('/'));
    RawStore db(promoted);
    std::map<std::string, int> stored;
    for (const std::string& text : db.texts("SELECT text FROM comments"))
        ++stored[text];
    std::size_t lost = 0, twice = 0;
    for (const std::string& text : acknowledged) {
        lost += stored[text] == 0;
        twice += stored[text] > 1;
    }
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(twice, 0u);
    // Those claimed by a commit the failover cut short wait out the claim
    // (30 s) first.
    std::vector<std::string> unnotified;
    waitUntil(
        [&] {
            const auto notified = notifiedTexts(out.path());
            unnotified.clear();
            for (const std::string& t : acknowledged)
                if (!notified.contains(t))
                    unnotified.push_back(t);
            return unnotified.empty();
        },
        60s);
    EXPECT_TRUE(unnotified.empty()) << unnotified.size() << " answered 200 and not notified, "
                                    << unnotified.front() << " first\n"
                                    << a.errors() << b.errors();
    std::printf("a release published through one server answered by the other after %lld ms\n",
                static_cast<long long>(reached.count()));
    std::printf("failover: %zu comments answered 200 (%zu during the load), %zu stored, %zu lost, "
                "answering again after %lld ms (A) and %lld ms (B)\n",
                acknowledged.size() + sent.size(), acknowledged.size() - 1, stored.size(), lost,
                static_cast<long long>(answeringAgain[0]),
                static_cast<long long>(answeringAgain[1]));
}
