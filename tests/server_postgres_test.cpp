// The server as a process on PostgreSQL: a primary with a synchronous
// standby, both started by the test. A comment is answered 200 once both
// machines have it; without the standby the primary waits, the comment is
// answered 503 within the busy timeout and /healthz says why; the commands
// on the state directory then work on the same database.
#include "tests/support/postgres_cluster.h"
#include "tests/support/raw_store.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

using namespace pelvoran::test;
using namespace std::chrono_literals;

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

} // namespace

TEST(ServerOnPostgres, CommentsAreOnBothMachinesOrAnswered503) {
    if (const std::string why = PostgresCluster::unavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    PostgresCluster cluster(true);
    const std::string uri = cluster.createDatabase();
    const std::string name = uri.substr(uri.rfind('/') + 1);
    const TempDir state;
    ServerProcess server(state.path(), {"--database", uri, "--busy-timeout", "500"});

    EXPECT_EQ(healthOnce(server.port(), "ok\n"), "ok\n") << "a standby is connected";
    EXPECT_EQ(statusOf(httpExchange(server.port(), post(kComment, "CommentText=both"))), 200);
    RawStore primary(uri);
    EXPECT_EQ(primary.scalar("SELECT count(*) FROM comments WHERE text = 'both'"), 1);
    EXPECT_FALSE(fileBytes(state.path() + "/comments.sqlite").size() > 0)
        << "no SQLite file beside PostgreSQL";

    cluster.stopStandby();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(statusOf(httpExchange(server.port(), post(kComment, "CommentText=one"), 30s)), 503);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "the busy timeout is 0.5 s";
    const std::string health = healthOnce(server.port(), "仅一台机器");
    EXPECT_NE(health.find("仅一台机器"), std::string::npos) << health;
    EXPECT_NE(health.find("pelvoran_standby"), std::string::npos) << "names the standby";

    cluster.startStandby();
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
    EXPECT_NE(log.find("pg_dump"), std::string::npos) << "says who backs it up: " << log;
    EXPECT_NE(log.find("已取消：同步备机没有确认"), std::string::npos) << log;

    // The commands on that state directory work on the same database.
    const CommandResult exported =
        runServerCommand({"comments", "export", "--state", state.path()});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const auto texts = exportedTexts(exported.out);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "both"), 1) << exported.out;
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "again"), 1) << exported.out;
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
    EXPECT_NE(restored.err.find("pg_restore"), std::string::npos) << restored.err;
}

// A --database that is no PostgreSQL URI is refused before anything starts,
// and so is one with a password, which ps would show to every user.
TEST(ServerOnPostgres, DatabaseOptionIsCheckedFirst) {
    const TempDir state;
    const struct {
        const char* database;
        const char* says;
    } cases[] = {
        {"/var/lib/pelvoran-server/comments.sqlite", "须为 PostgreSQL 的连接串"},
        {"postgresql://pelvoran:hunter2@127.0.0.1:1/pelvoran", "~/.pgpass"},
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
