// The store on its own, without sockets: old, newer and full databases,
// the release history and the audit log, restores, the comment writer's
// batches and failures, the database's health and the outbox rows the
// comment's own transaction makes.
#include "net/escaping.h"
#include "net/update_check.h"
#include "server/engine/postgres.h"
#include "server/engine/postgres_schema.h"
#include "server/engine/schema.h"
#include "server/engine/sqlite_support.h"
#include "server/engine/transaction.h"
#include "server/release/release_reply.h"
#include "server/release/release_signing.h"
#include "server/store/comment_writer.h"
#include "server/store/field_counter.h"
#include "server/store/store.h"
#include "server/store/store_texts.h"
#include "server/support/digest.h"
#include "server/support/fd.h"
#include "server/support/state_files.h"
#include "server/upkeep/backups.h"
#include "server/upkeep/health.h"
#include "server/upkeep/upkeep_texts.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/postgres_schema_at_11.h"
#include "tests/support/raw_database.h"
#include "tests/support/raw_store.h"
#include "tests/support/server_process.h"
#include "tests/support/writer_answers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace pelvoran;
using namespace pelvoran::server;
using namespace std::chrono_literals;
using std::chrono::sys_seconds;

namespace {

NewComment comment(const std::string& text) {
    return {fromUtf8Lenient(text), "CommentText=" + text, kFromDesktop, sys_seconds(1700000000s)};
}

} // namespace

namespace {

/// A PostgreSQL primary with a synchronous standby, started once for the
/// whole process.
test::PostgresCluster& sharedCluster() {
    static test::PostgresCluster shared(true);
    return shared;
}

/// The tests that hold for either engine: each runs on a fresh SQLite file
/// and on a fresh database of sharedCluster().
class EachStore : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        if (postgres())
            if (const std::string why = test::PostgresCluster::unavailableReason(); !why.empty())
                GTEST_SKIP() << why;
    }
    bool postgres() const { return GetParam() == Engine::postgres; }
    /// The database of this test: a file's path or a postgresql:// URI.
    const std::string& location() {
        if (location_.empty())
            location_ =
                postgres() ? sharedCluster().createDatabase() : dir_.path() + "/comments.sqlite";
        return location_;
    }
    /// SQL that makes every insert into `table` for which `when` holds
    /// fail, as a full disk would.
    std::string failing(const std::string& table, const std::string& when = "") const {
        if (!postgres())
            return "CREATE TRIGGER fault BEFORE INSERT ON " + table +
                   (when.empty() ? "" : " WHEN " + when) +
                   " BEGIN SELECT RAISE(ABORT, 'disk full'); END";
        return "CREATE FUNCTION fault() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF " +
               (when.empty() ? std::string("true") : when) +
               " THEN RAISE EXCEPTION 'disk full'; END IF; RETURN NEW; END $$; "
               "CREATE TRIGGER fault BEFORE INSERT ON " +
               table + " FOR EACH ROW EXECUTE FUNCTION fault()";
    }
    std::string noLongerFailing(const std::string& table) const {
        return postgres() ? "DROP TRIGGER fault ON " + table + "; DROP FUNCTION fault()"
                          : "DROP TRIGGER fault";
    }
    /// SQL that begins a transaction no writer of the store gets past
    /// until it ends.
    std::string holdingWriters() const {
        return postgres() ? "BEGIN; " + lockCall("pg_advisory_xact_lock", AdvisoryLock::writer)
                          : "BEGIN EXCLUSIVE";
    }

private:
    test::TempDir dir_;
    std::string location_;
};

INSTANTIATE_TEST_SUITE_P(, EachStore, testing::Values(Engine::sqlite, Engine::postgres),
                         [](const testing::TestParamInfo<Engine>& engine) {
                             return engine.param == Engine::postgres ? "PostgreSQL" : "SQLite";
                         });

} // namespace

// On PostgreSQL: a URI with a password is refused without repeating it, and
// so is a database that holds another program's tables; a session commits
// synchronously; servers that start together on a new database bring its
// schema up once; texts PostgreSQL cannot hold (NUL, bytes that are no
// UTF-8) are stored all the same; a connection lost within a transaction
// commits none of it; one lost before its transaction began (a restart of
// the primary) is made again and the transaction runs once; one lost
// after COMMIT was sent leaves the commit uncertain, never sent again.
TEST(PostgresStore, RefusesPasswordsCommitsSynchronouslyAndMigratesOnce) {
    if (const std::string why = test::PostgresCluster::unavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    const std::string uri = sharedCluster().createDatabase();
    const std::string port = std::to_string(sharedCluster().primaryPort());
    for (const std::string& withPassword :
         {"postgresql://pelvoran:s3cret-word@127.0.0.1:" + port + "/postgres",
          "postgresql://127.0.0.1:" + port + "/postgres?user=pelvoran&password=s3cret-word"}) {
        try {
            Database refused(withPassword);
            ADD_FAILURE() << "opened " << withPassword;
        } catch (const StoreError& e) {
            const std::string why = e.what();
            EXPECT_NE(why.find("pg_service.conf"), std::string::npos) << why;
            EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
        }
    }
    {
        const std::string someoneElses = sharedCluster().createDatabase();
        test::RawStore(someoneElses).exec("CREATE TABLE invoices (n BIGINT)");
        try {
            Database refused(someoneElses);
            ADD_FAILURE() << "made its tables beside another program's";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find("invoices"), std::string::npos) << e.what();
        }
        EXPECT_EQ(test::RawStore(someoneElses)
                      .scalar("SELECT count(*) FROM pg_tables WHERE "
                              "schemaname = 'public'"),
                  1);
    }
    std::atomic<int> opened = 0;
    std::vector<std::thread> servers;
    for (int i = 0; i < 4; ++i)
        servers.emplace_back([&] {
            try {
                Database started(uri);
                ++opened;
            } catch (const StoreError& e) {
                ADD_FAILURE() << e.what();
            }
        });
    for (auto& t : servers)
        t.join();
    EXPECT_EQ(opened, 4);
    test::RawStore raw(uri);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM pelvoran_schema"), 1);
    EXPECT_EQ(raw.scalar("SELECT version FROM pelvoran_schema"), knownSchemaVersion());

    Database db(uri);
    Statement setting(db.connection(), "SELECT current_setting('synchronous_commit')");
    ASSERT_TRUE(setting.step());
    EXPECT_EQ(setting.text(0), "on");
    NewComment odd = comment("x");
    odd.text = Text(u"a") + u'\0' + u"b😀";
    odd.source = "web \xff";
    db.comments().insert({odd});
    const auto stored = db.comments().list();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].text, Text(u"a\uFFFDb😀"));

    // A connection lost within a transaction: nothing after runs on a new
    // one, each statement committed on its own; the next transaction
    // connects again.
    {
        Transaction transaction(db.connection());
        db.audit().append("测试", "before", kByCommandLine);
        ASSERT_EQ(raw.scalar("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                             "WHERE datname = current_database() AND pid <> pg_backend_pid()"),
                  1);
        for (int i = 0; i < 2; ++i)
            EXPECT_THROW(db.audit().append("测试", "after", kByCommandLine), StoreError) << i;
        EXPECT_THROW(transaction.commit(), StoreError);
    }
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM audit_log WHERE action = '测试'"), 0);
    db.audit().append("测试", "again", kByCommandLine);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM audit_log WHERE action = '测试'"), 1);

    // Lost before its BEGIN was answered, the connection is made again and
    // the transaction runs once; lost once its COMMIT was sent, the outcome
    // is unknown and nothing is sent again.
    enum class Lost { betweenTransactions, inBegin, afterCommitSent };
    const struct {
        const char* text;
        Lost lost;
        const char* outcome;
    } losses[] = {
        // A planned restart (fast) between two transactions.
        {"restarted", Lost::betweenTransactions, "stored"},
        // Ended while its BEGIN waits for another writer.
        {"in-begin", Lost::inBegin, "stored"},
        // Ended while its COMMIT waits for the standby.
        {"after-commit", Lost::afterCommitSent, "uncertain"},
    };
    for (const auto& c : losses) {
        Database writer(uri, 60s); // waits for the test's lock, and a commit, that long at most
        std::string outcome;
        const auto insert = [&] {
            try {
                writer.comments().insert({comment(c.text)});
                outcome = "stored";
            } catch (const UncertainCommit&) {
                outcome = "uncertain";
            } catch (const StoreError& e) {
                outcome = e.what();
            }
        };
        // Ends the writer's session once it waits for `event`.
        const auto endOnceWaitingFor = [&](const std::string& event) {
            test::RawStore watcher(uri);
            return test::waitUntil(
                [&] {
                    return watcher.scalar("SELECT count(pg_terminate_backend(pid)) FROM "
                                          "pg_stat_activity WHERE datname = current_database() "
                                          "AND application_name = 'pelvoran-server' AND "
                                          "wait_event = '" +
                                          event + "'") == 1;
                },
                60s);
        };
        switch (c.lost) {
        case Lost::betweenTransactions:
            sharedCluster().restartPrimary();
            // A statement of its own (the daemon's look at the releases)
            // finds the connection closed before it sends anything, too.
            EXPECT_NO_THROW(writer.dataVersion());
            insert();
            break;
        case Lost::inBegin: {
            test::RawStore holder(uri);
            ASSERT_TRUE(
                holder.exec("BEGIN; " + lockCall("pg_advisory_xact_lock", AdvisoryLock::writer)));
            std::thread inserting(insert);
            EXPECT_TRUE(endOnceWaitingFor("advisory"));
            EXPECT_TRUE(holder.exec("COMMIT"));
            inserting.join();
            break;
        }
        case Lost::afterCommitSent: {
            sharedCluster().stopStandby();
            std::thread inserting(insert);
            EXPECT_TRUE(endOnceWaitingFor("SyncRep"));
            inserting.join();
            sharedCluster().startStandby();
            break;
        }
        }
        EXPECT_EQ(outcome, c.outcome) << c.text;
        EXPECT_EQ(test::RawStore(uri).scalar("SELECT count(*) FROM comments WHERE text = '" +
                                             std::string(c.text) + "'"),
                  1)
            << c.text;
    }
}

namespace {

/// The schema of the database at `location` in the terms both engines
/// share, sorted: each table's columns (kind, NOT NULL, place in the
/// primary key), the indexes made by name with their columns, the triggers
/// by name. Left out: SQLite's own tables; PostgreSQL's own (pelvoran_*,
/// what SQLite keeps in its file or in PRAGMAs) and the triggers that count
/// changes for them (SQLite's data_version counts every change); the
/// indexes of primary keys, which the columns say; and the audit log's
/// rules as each engine writes them: PostgreSQL refuses an UPDATE and a
/// DELETE in one trigger and a TRUNCATE, which SQLite has not, in another.
std::vector<std::string> sharedSchema(const std::string& location, bool postgres) {
    test::RawStore raw(location);
    const char* columns =
        postgres ? "SELECT 'column ' || c.relname || '.' || a.attname || ' ' || "
                   "upper(format_type(a.atttypid, a.atttypmod)) || CASE WHEN a.attnotnull THEN "
                   "' not null' ELSE '' END || ' key ' || coalesce((SELECT "
                   "array_position(i.indkey::int2[], a.attnum) - array_lower(i.indkey::int2[], "
                   "1) + 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary), 0) FROM "
                   "pg_class c JOIN pg_attribute a ON "
                   "a.attrelid = c.oid WHERE c.relnamespace = current_schema()::regnamespace AND "
                   "c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped AND c.relname NOT "
                   "LIKE 'pelvoran\\_%'"
                 : "SELECT 'column ' || m.name || '.' || p.name || ' ' || upper(p.type) || CASE "
                   "WHEN p.\"notnull\" OR p.pk > 0 THEN ' not null' ELSE '' END || ' key ' || "
                   "p.pk FROM sqlite_schema m, pragma_table_info(m.name) p WHERE m.type = "
                   "'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
    const char* indexes =
        postgres ? "SELECT 'index ' || x.relname || ' on ' || t.relname || ' (' || (SELECT "
                   "string_agg(a.attname, ', ' ORDER BY k.n) FROM unnest(i.indkey::int2[]) WITH "
                   "ORDINALITY AS k(attnum, n) JOIN pg_attribute a ON a.attrelid = t.oid AND "
                   "a.attnum = k.attnum) || ')' FROM pg_index i JOIN pg_class x ON x.oid = "
                   "i.indexrelid JOIN pg_class t ON t.oid = i.indrelid WHERE t.relnamespace = "
                   "current_schema()::regnamespace AND t.relname NOT LIKE 'pelvoran\\_%' AND "
                   "NOT i.indisprimary"
                 : "SELECT 'index ' || m.name || ' on ' || m.tbl_name || ' (' || (SELECT "
                   "group_concat(name, ', ') FROM (SELECT name FROM pragma_index_info(m.name) "
                   "ORDER BY seqno)) || ')' FROM sqlite_schema m WHERE m.type = 'index' AND "
                   "m.sql IS NOT NULL";
    const char* triggers =
        postgres ? "SELECT 'trigger ' || g.tgname || ' on ' || c.relname FROM pg_trigger g "
                   "JOIN pg_class c ON c.oid = g.tgrelid WHERE NOT g.tgisinternal AND "
                   "c.relnamespace = current_schema()::regnamespace AND g.tgfoid <> "
                   "'pelvoran_changed'::regproc AND g.tgname <> 'audit_log_not_truncated'"
                 : "SELECT 'trigger ' || name || ' on ' || tbl_name FROM sqlite_schema WHERE "
                   "type = 'trigger' AND name <> 'audit_log_not_deleted'";
    // The kinds of column, each in both engines' words.
    const std::map<std::string, std::string> kinds = {
        {"INTEGER", "integer"}, {"BIGINT", "integer"}, {"BLOB", "bytes"},
        {"BYTEA", "bytes"},     {"TEXT", "text"},
    };
    std::vector<std::string> out;
    for (std::string line : raw.texts(columns)) {
        const auto from = line.find(' ', std::string_view("column ").size()) + 1;
        const auto to = line.find(' ', from);
        const std::string kind = line.substr(from, to - from);
        const auto known = kinds.find(kind);
        line.replace(from, to - from, known != kinds.end() ? known->second : "unknown " + kind);
        out.push_back(line);
    }
    for (const char* sql : {indexes, triggers})
        for (const std::string& line : raw.texts(sql))
            out.push_back(line);
    EXPECT_FALSE(out.empty()) << raw.error();
    std::sort(out.begin(), out.end());
    return out;
}

/// Everything PostgreSQL's catalogue says of the schema of the database at
/// `uri`, sorted: columns with their types, defaults, identity and place;
/// constraints; indexes; triggers; functions with their bodies.
std::vector<std::string> wholePostgresSchema(const std::string& uri) {
    test::RawStore raw(uri);
    std::vector<std::string> out = raw.texts(
        "SELECT 'column ' || c.relname || '.' || a.attname || ' #' || a.attnum || ' ' || "
        "format_type(a.atttypid, a.atttypmod) || CASE WHEN a.attnotnull THEN ' not null' ELSE "
        "'' END || coalesce(' default ' || pg_get_expr(d.adbin, d.adrelid), '') || ' identity "
        "' || a.attidentity::text FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid LEFT "
        "JOIN "
        "pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum WHERE c.relnamespace = "
        "current_schema()::regnamespace AND c.relkind = 'r' AND a.attnum > 0 AND NOT "
        "a.attisdropped "
        "UNION ALL SELECT 'constraint ' || conrelid::regclass || ' ' || conname || ' ' || "
        "pg_get_constraintdef(oid) FROM pg_constraint WHERE connamespace = "
        "current_schema()::regnamespace "
        "UNION ALL SELECT 'index ' || indexdef FROM pg_indexes WHERE schemaname = "
        "current_schema() "
        "UNION ALL SELECT 'trigger ' || pg_get_triggerdef(g.oid) FROM pg_trigger g JOIN pg_class "
        "c ON c.oid = g.tgrelid WHERE NOT g.tgisinternal AND c.relnamespace = "
        "current_schema()::regnamespace "
        "UNION ALL SELECT 'function ' || proname || ': ' || prosrc FROM pg_proc WHERE "
        "pronamespace = current_schema()::regnamespace");
    EXPECT_FALSE(out.empty()) << raw.error();
    std::sort(out.begin(), out.end());
    return out;
}

/// The lines of `a` that `b` lacks: both sorted.
std::vector<std::string> lacking(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

} // namespace

// Both engines' migrations make the same tables, columns, indexes and
// triggers; a PostgreSQL database made whole at version 11, as servers
// once made them, is brought to exactly the schema of a new one, its
// checks per day kept; restore's --replace drops every table the
// migrations make and leaves another program's alone.
TEST(PostgresStore, BothEnginesMigrateToOneSchema) {
    if (const std::string why = test::PostgresCluster::unavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    const test::TempDir dir;
    const std::string file = dir.path() + "/comments.sqlite";
    const std::string fresh = sharedCluster().createDatabase();
    Database{file};
    Database{fresh};
    const auto postgres = sharedSchema(fresh, true), sqlite = sharedSchema(file, false);
    EXPECT_EQ(lacking(sqlite, postgres), std::vector<std::string>{}) << "not on PostgreSQL";
    EXPECT_EQ(lacking(postgres, sqlite), std::vector<std::string>{}) << "not on SQLite";

    const std::string old = sharedCluster().createDatabase();
    {
        test::RawStore raw(old);
        ASSERT_TRUE(raw.exec(test::kPostgresSchemaAt11)) << raw.error();
        ASSERT_TRUE(raw.exec("INSERT INTO use VALUES (20000, 7), (20001, 3); INSERT INTO "
                             "field_counts VALUES (20000, 'check', 'windows', '1.07', 5), "
                             "(20001, 'check', '', '1.05 或更早', 3)"))
            << raw.error();
    }
    Database migrated(old);
    EXPECT_EQ(migrated.schemaVersion(), knownSchemaVersion());
    const auto upgraded = wholePostgresSchema(old), made = wholePostgresSchema(fresh);
    EXPECT_EQ(lacking(upgraded, made), std::vector<std::string>{}) << "not in a new database";
    EXPECT_EQ(lacking(made, upgraded), std::vector<std::string>{}) << "not in an upgraded one";
    const std::chrono::local_days day(std::chrono::days(20000));
    EXPECT_EQ(migrated.field().checksSince(day),
              (ChecksPerDay{{day, 7}, {day + std::chrono::days(1), 3}}));

    test::RawStore(fresh).exec("CREATE TABLE invoices (n BIGINT)");
    Database replaced(fresh);
    {
        Transaction transaction(replaced.connection());
        dropPostgresSchema(replaced.connection());
        transaction.commit();
    }
    EXPECT_EQ(test::RawStore(fresh).texts("SELECT tablename FROM pg_tables WHERE schemaname = "
                                          "current_schema() UNION ALL SELECT proname FROM "
                                          "pg_proc WHERE pronamespace = "
                                          "current_schema()::regnamespace"),
              std::vector<std::string>{"invoices"});
}

// SQLite's numbered parameters become PostgreSQL's: "?" one more than the
// highest before it, "?N" as it is; nothing changes inside texts, quoted
// names, comments or dollar-quoted bodies.
TEST(PostgresStore, ParametersAreNumberedOutsideTextsCommentsAndBodies) {
    const struct {
        const char* sql;
        const char* postgres;
        std::size_t parameters;
    } cases[] = {
        {"SELECT 1", "SELECT 1", 0},
        {"SELECT ?, ?", "SELECT $1, $2", 2},
        {"INSERT INTO t VALUES (?1, ?2) WHERE a = ?1", "INSERT INTO t VALUES ($1, $2) WHERE a = $1",
         2},
        {"SELECT ?2, ?", "SELECT $2, $3", 3},
        {"SELECT ?10", "SELECT $10", 10},
        {"SELECT '?', ?", "SELECT '?', $1", 1},
        {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1", 1},
        {"SELECT \"a?\" FROM t WHERE x = ?", "SELECT \"a?\" FROM t WHERE x = $1", 1},
        {"SELECT E'\\' ?', ?", "SELECT E'\\' ?', $1", 1},
        {"SELECT ? -- why?\n, ?", "SELECT $1 -- why?\n, $2", 2},
        {"SELECT ? -- to the end?", "SELECT $1 -- to the end?", 1},
        {"SELECT /* ? */ ?", "SELECT /* ? */ $1", 1},
        {"DO $$ BEGIN PERFORM '?'; END $$; SELECT ?", "DO $$ BEGIN PERFORM '?'; END $$; SELECT $1",
         1},
        {"SELECT $q$ it's ? $$ $q$, ?", "SELECT $q$ it's ? $$ $q$, $1", 1},
        {"SELECT 'unended ?", "SELECT 'unended ?", 0},
    };
    for (const auto& c : cases) {
        std::size_t parameters = 99;
        EXPECT_EQ(postgresPlaceholders(c.sql, parameters), c.postgres) << c.sql;
        EXPECT_EQ(parameters, c.parameters) << c.sql;
    }
}

// A database of the first schema is brought up to date with what it holds;
// one of a newer server is refused, not changed.
TEST(SqliteStore, MigratesOldDatabasesAndRefusesNewerOnes) {
    const test::TempDir dir;
    const std::string path = dir.path() + "/comments.sqlite";
    {
        test::RawDatabase v1(path);
        ASSERT_EQ(v1.exec("CREATE TABLE comments (id INTEGER PRIMARY KEY, received INTEGER NOT "
                          "NULL, text TEXT NOT NULL, raw BLOB NOT NULL, source TEXT NOT NULL);"
                          "CREATE INDEX comments_by_time ON comments (received);"
                          "CREATE TABLE release (only INTEGER PRIMARY KEY CHECK (only = 1), "
                          "version TEXT NOT NULL, address TEXT NOT NULL, date TEXT NOT NULL, "
                          "notes TEXT NOT NULL);"
                          "INSERT INTO comments VALUES (7, 1700000000, '旧留言', x'41', 'desktop');"
                          "INSERT INTO release VALUES (1, '1.06', 'http://x.cn/', 'd', 'n');"
                          "PRAGMA user_version=1;"),
                  SQLITE_OK);
    }
    {
        Database db(path);
        EXPECT_EQ(db.schemaVersion(), knownSchemaVersion());
        const auto kept = db.comments().list();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].id, 7);
        EXPECT_EQ(toUtf8(kept[0].text), "旧留言");
        EXPECT_FALSE(kept[0].read);
        EXPECT_EQ(db.comments().unreadCount(), 1);
        ASSERT_TRUE(db.releases().current());
        EXPECT_EQ(db.releases().current()->version, u"1.06");
        // What was live before the history began is its first row, of no
        // known time or source: it can be published again.
        const auto history = db.releases().history(10).changes;
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].release, *db.releases().current());
        EXPECT_EQ(history[0].time, sys_seconds{});
        EXPECT_EQ(db.releases().current()->signature, ""); // published before signatures: unsigned
    }
    // Numbers are never handed out twice: not those of the migrated comments,
    // not after the newest comment is deleted.
    for (const std::int64_t expected : {8, 9}) {
        ASSERT_EQ(test::RawDatabase(path).exec(
                      "DELETE FROM comments WHERE id = (SELECT max(id) FROM comments)"),
                  SQLITE_OK);
        Database db(path);
        db.comments().insert({NewComment{u"新", "", kFromWeb, sys_seconds(1700000001s), false}});
        EXPECT_EQ(db.comments().list().front().id, expected);
    }
    const int newer = knownSchemaVersion() + 1;
    test::RawDatabase(path).exec("PRAGMA user_version=" + std::to_string(newer));
    try {
        Database opened(path);
        ADD_FAILURE() << "a database of schema " << newer << " was opened";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("更新版本的服务器"), std::string::npos) << e.what();
    }
    test::RawDatabase left(path);
    EXPECT_EQ(left.scalar("PRAGMA user_version"), newer) << "a refused database is not changed";
    EXPECT_EQ(left.count(), 1);
}

// A database of the last schema before platforms: its release, signed, and
// its history become the Windows tool's, served as before; Linux has none.
TEST(SqliteStore, MigratesTheReleaseBeforePlatformsToWindows) {
    const test::TempDir dir;
    const std::string path = dir.path() + "/comments.sqlite";
    const SigningKey key = createSigningKey();
    Release live{u"1.07", u"https://x.cn/b.exe", u"二月", u"说明"};
    live.signature = signRelease(key.privatePem, live);
    {
        test::RawDatabase v8(path);
        for (const Migration& migration : schemaMigrations().first(8))
            ASSERT_EQ(v8.exec(migration.sql(Engine::sqlite)), SQLITE_OK);
        ASSERT_EQ(v8.exec("INSERT INTO release_history (time, action, version, address, date, "
                          "notes, source) VALUES (5, 'publish', '1.06', 'https://x.cn/a.exe', "
                          "'一月', '', '命令行');"
                          "INSERT INTO release_history (time, action, version, address, date, "
                          "notes, source, signature) VALUES (6, 'publish', '1.07', "
                          "'https://x.cn/b.exe', '二月', '说明', '命令行', '" +
                          live.signature +
                          "');"
                          "INSERT INTO release VALUES (1, '1.07', 'https://x.cn/b.exe', '二月', "
                          "'说明', '" +
                          live.signature + "'); PRAGMA user_version=8;"),
                  SQLITE_OK);
    }
    Database db(path);
    const PlatformOffer windows = db.releases().offer(Platform::Windows);
    EXPECT_EQ(windows.live, live);
    EXPECT_EQ(windows.rollout, 100);
    EXPECT_FALSE(db.releases().offer(Platform::Linux).live);
    EXPECT_EQ(db.releases().history(10, Platform::Windows).total, 2);
    EXPECT_EQ(db.releases().history(10, Platform::Linux).total, 0);
    ReleaseReply reply;
    reply.set(Platform::Windows, windows);
    const std::string body = *reply.choose(Agent{}, "4abc").body;
    EXPECT_EQ(body, replyBody(live));
    Text wire;
    for (const char c : body)
        wire += static_cast<char16_t>(static_cast<unsigned char>(c));
    EXPECT_TRUE(replySigned(splitReplyFields(Decode(wire)), key.publicKey))
        << "the signature still holds";
    // Staged after the migration, the row from before rollouts draws by a
    // key of its own; the earlier row reached everyone.
    ASSERT_EQ(db.releases().setRollout(Platform::Windows, 10, kByCommandLine), 100);
    const PlatformOffer staged = db.releases().offer(Platform::Windows);
    EXPECT_EQ(staged.key.size(), kRolloutKeySize);
    ASSERT_TRUE(staged.earlier);
    EXPECT_EQ(staged.earlier->version, u"1.06");
}

// Each platform has its release and history; a staged release's other
// networks get the newest earlier release that reached everyone, unless a
// clear came since; each change is a line of the audit log.
TEST_P(EachStore, ReleasesPerPlatformAndTheirRollout) {
    Database db(location());
    const auto r = [](const char16_t* version) {
        return Release{version, u"https://x.cn/p", u"d", u"n"};
    };
    EXPECT_EQ(db.releases().setRollout(Platform::Linux, 50, kByCommandLine), std::nullopt)
        << "nothing published";
    db.releases().publish(r(u"1.06"), kByCommandLine);
    db.releases().publish(r(u"1.07"), kByPages, store_text::kPublished, "", Platform::Linux, 10);
    db.releases().publish(r(u"1.08"), kByCommandLine, store_text::kPublished, "", Platform::Windows,
                          0);
    const std::string firstKey = db.releases().offer(Platform::Windows).key;
    EXPECT_EQ(db.releases().setRollout(Platform::Windows, 100, kByCommandLine), 0);
    db.releases().publish(r(u"1.09"), kByCommandLine, store_text::kPublished, "", Platform::Windows,
                          30);
    const struct {
        Platform platform;
        const char16_t* live;
        int rollout;
        const char16_t* earlier; // nullptr: none
    } offers[] = {
        {Platform::Windows, u"1.09", 30, u"1.08"},
        {Platform::Linux, u"1.07", 10, nullptr},
    };
    for (const auto& o : offers) {
        const PlatformOffer offer = db.releases().offer(o.platform);
        ASSERT_TRUE(offer.live);
        EXPECT_EQ(offer.live->version, o.live);
        EXPECT_EQ(offer.rollout, o.rollout);
        EXPECT_EQ(offer.key.size(), kRolloutKeySize);
        EXPECT_EQ(offer.earlier ? offer.earlier->version : Text(u"none"),
                  o.earlier ? Text(o.earlier) : Text(u"none"));
    }
    EXPECT_NE(db.releases().offer(Platform::Windows).key, firstKey) << "a key per release";
    EXPECT_EQ(db.releases().setRollout(Platform::Linux, 0, kByPages), 10);
    db.releases().clear(kByCommandLine);
    db.releases().publish(r(u"1.10"), kByCommandLine, store_text::kPublished, "", Platform::Windows,
                          50);
    EXPECT_FALSE(db.releases().offer(Platform::Windows).earlier) << "taken down since";
    db.releases().publish(r(u"1.11"), kByCommandLine);
    db.releases().setRollout(Platform::Windows, 0, kByCommandLine);
    db.releases().publish(r(u"1.12"), kByCommandLine, store_text::kPublished, "", Platform::Windows,
                          10);
    EXPECT_FALSE(db.releases().offer(Platform::Windows).earlier) << "1.11 was halted";
    EXPECT_EQ(db.releases().history(10, Platform::Linux).total, 1);
    EXPECT_EQ(db.releases().history(10, Platform::Windows).total, 7);
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& e : db.audit().page(3, 20).entries)
        lines.emplace_back(e.action, e.detail);
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{
                         {store_text::kPublished, "1.10，分阶段发布：50% 的网络"},
                         {store_text::kCleared, store_text::clearedVersion("1.09")},
                         {store_text::kHalted, "1.07（Linux）：10% → 0%"},
                         {store_text::kPublished, "1.09，分阶段发布：30% 的网络"},
                         {store_text::kRolledOut, "1.08（Windows）：0% → 100%"},
                         {store_text::kPublished, "1.08，分阶段发布：0% 的网络"},
                         {store_text::kPublished, "1.07（Linux），分阶段发布：10% 的网络"},
                         {store_text::kPublished, "1.06"},
                     }));
}

// Every publish and clear is a row of the release history and a line of the
// audit log, newest first, with where it came from.
TEST_P(EachStore, ReleaseHistoryKeepsEveryPublishAndClear) {
    Database db(location());
    const Release first{u"1.06", u"http://x.cn/1", u"一月", u"说明\n两行"};
    const Release second{u"1.07", u"http://x.cn/2", u"二月", u""};
    db.releases().publish(first, kByCommandLine);
    db.releases().publish(second, kByPages);
    db.releases().clear(kByCommandLine);
    db.releases().publish(first, kByPages, "重新发布", "（发布记录 #1）");
    const struct {
        bool published;
        Release release;
        const char* source;
        const char* action; // and the detail of the audit log
        const char* detail;
    } expected[] = {
        {true, first, kByPages, "重新发布", "1.06（发布记录 #1）"},
        {false, {}, kByCommandLine, store_text::kCleared, "撤下了 1.07"},
        {true, second, kByPages, store_text::kPublished, "1.07"},
        {true, first, kByCommandLine, store_text::kPublished, "1.06"},
    };
    const ReleaseHistory history = db.releases().history(3);
    EXPECT_EQ(history.total, 4);
    ASSERT_EQ(history.changes.size(), 3u) << "the limit";
    const AuditPage log = db.audit().page(0, 10);
    ASSERT_EQ(log.entries.size(), 4u);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        const auto change = db.releases().change(4 - static_cast<std::int64_t>(i));
        ASSERT_TRUE(change) << i;
        if (i < history.changes.size()) {
            EXPECT_EQ(history.changes[i].id, change->id) << i;
        }
        EXPECT_EQ(change->published, e.published) << i;
        EXPECT_EQ(change->release, e.release) << i;
        EXPECT_EQ(change->source, e.source) << i;
        EXPECT_GT(change->time, sys_seconds(1700000000s)) << i;
        EXPECT_EQ(log.entries[i].action, e.action) << i;
        EXPECT_EQ(log.entries[i].detail, e.detail) << i;
        EXPECT_EQ(log.entries[i].source, e.source) << i;
        EXPECT_EQ(log.entries[i].address, "") << i;
    }
    EXPECT_FALSE(db.releases().change(5));
}

// The audit log takes new lines and nothing else: no statement changes or
// deletes one, and a failed publish leaves neither its row nor its line.
TEST_P(EachStore, AuditLogOnlyGrows) {
    const std::string& path = location();
    {
        Database db(path);
        db.audit().append("登录", "用令牌登录", kByPages, "127.0.0.1");
        db.audit().append("退出", "", kByPages);
    }
    test::RawStore raw(path);
    const struct {
        const char* sql;
        bool done;
    } cases[] = {
        {"UPDATE audit_log SET detail = 'x'", false},
        {"UPDATE audit_log SET address = '' WHERE id = 1", false},
        {"DELETE FROM audit_log WHERE id = 2", false},
        {"DELETE FROM audit_log", false},
        {"INSERT INTO audit_log (time, action, detail, source, address) "
         "VALUES (1, '恢复', '', '命令行', '')",
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(raw.exec(c.sql), c.done) << c.sql;
    if (postgres()) {
        EXPECT_FALSE(raw.exec("TRUNCATE audit_log"));
    }
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM audit_log"), 3);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM audit_log WHERE detail = '用令牌登录' AND "
                         "address = '127.0.0.1'"),
              1)
        << "the login's line is as it was written";

    // A history row that cannot be written takes the publish with it.
    ASSERT_TRUE(raw.exec(failing("release_history"))) << raw.error();
    Database db(path);
    EXPECT_THROW(db.releases().publish({u"1.06", u"http://x.cn/", u"", u""}, kByPages), StoreError);
    EXPECT_FALSE(db.releases().current());
    EXPECT_EQ(db.audit().page(0, 10).total, 3);
}

// A transaction keeps its work only once committed: one whose scope ends
// without commit(), or whose work throws, leaves nothing, on its own
// connection or any other.
TEST_P(EachStore, TransactionKeepsOnlyWhatIsCommitted) {
    const std::string& path = location();
    Database db(path);
    const struct {
        const char* how;
        bool throws;
        bool commits;
        std::int64_t lines; // in the audit log after it
    } cases[] = {
        {"scope ends", false, false, 0},
        {"work throws", true, true, 0},
        {"committed", false, true, 1},
    };
    for (const auto& c : cases) {
        try {
            Transaction transaction(db.connection());
            db.audit().append("测试", c.how, kByCommandLine);
            if (c.throws)
                throw std::runtime_error(c.how);
            if (c.commits)
                transaction.commit();
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(c.throws) << c.how << ": " << e.what();
        }
        EXPECT_EQ(db.audit().page(0, 0).total, c.lines) << c.how;
        EXPECT_EQ(test::RawStore(path).scalar("SELECT count(*) FROM audit_log"), c.lines) << c.how;
    }
}

// A backup comes back as the rows of every table of the schema, the highest
// number each table ever gave and the files it carries, into this server's
// own schema: when a table is added to the schema and not here, or not
// copied, this fails. A backup of the first schema comes back migrated;
// one whose rows break this server's rules is refused, not restored in part.
TEST(SqliteStore, RestoreBringsBackEveryTableOfTheSchema) {
    const test::TempDir dir;
    const std::string source = dir.path() + "/source.sqlite", backup = dir.path() + "/b.sqlite";
    {
        Database db(source);
        Recipient r;
        r.address = "https://hooks.example/x";
        r.secret = "s";
        db.outbox().addRecipient(r); // each comment below is queued for it
        NewComment keyed = comment("second");
        keyed.replyKey = std::string(43, 'k');
        db.comments().insert({comment("first"), keyed, comment("newest")});
        db.comments().markRead(1, true);
        db.answers().write(2, u"回复", sys_seconds(1700000100s), kByCommandLine);
        ASSERT_TRUE(db.comments().remove({3}, kByCommandLine).empty()); // its number stays given
        db.releases().publish({u"1.06", u"https://x.cn/a", u"d", u"n"}, kByCommandLine);
        const std::string exe = dir.path() + "/Pelvoran.exe";
        std::ofstream(exe, std::ios::binary) << std::string(1536 * 1024, 'p'); // two chunks
        const Fd fd(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
        const StoredFile stored = db.downloads().store(fd.get(), kDefaultMaxDownloadSize, exe);
        db.releases().publish(
            {u"1.07", u"https://x.cn/download/windows/1.07/Pelvoran.exe", u"d", u"n"},
            kByCommandLine, "发布", "", Platform::Windows, 100,
            ReleaseFile{Platform::Windows, "Pelvoran.exe", stored.sha256, stored.size});
        db.downloads().setBase("https://x.cn");
        const std::chrono::local_days day(std::chrono::days(20000));
        FieldCounts field;
        field[day].checks[{"linux", "1.06"}] = 5;
        field[day].clients.emplace().add(1);
        db.field().add(field);
        db.field().salts(day);
        db.sessions().add("key", MillisTime(1ms), 4);
        db.copyInto(backup); // as backup and the daily backups copy
    }
    const std::vector<StateFile> files = {{"update-key.pub", 0600, "digest", "key\n"},
                                          {"admin-token", 0600, "digest", "token\n"}};
    addStateFiles(backup, files);
    const std::string fresh = dir.path() + "/fresh.sqlite";
    const RebuiltDatabase rebuilt = rebuildFromBackup(backup, fresh, "b.sqlite");
    EXPECT_EQ(rebuilt.leftOut, std::vector<std::string>{});
    ASSERT_EQ(rebuilt.files.size(), 2u);
    EXPECT_EQ(rebuilt.files[0].data, "key\n");
    EXPECT_EQ(rebuilt.files[1].data, "token\n");
    test::RawDatabase was(source), now(fresh);
    const char* schema = "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM "
                         "sqlite_schema ORDER BY name";
    EXPECT_EQ(now.texts(schema), was.texts(schema)) << "not this server's own schema";
    const auto tables = now.texts("SELECT name FROM sqlite_schema WHERE type = 'table'");
    for (const std::string& table : tables) {
        EXPECT_FALSE(was.rows(table).empty()) << table << " has no rows: give it some here";
        EXPECT_EQ(now.rows(table), was.rows(table)) << table;
    }
    EXPECT_EQ(Database(fresh).comments().highestNumber(), 3);

    const std::string first = dir.path() + "/v1.sqlite";
    ASSERT_EQ(test::RawDatabase(first).exec(
                  "CREATE TABLE comments (id INTEGER PRIMARY KEY, received INTEGER NOT "
                  "NULL, text TEXT NOT NULL, raw BLOB NOT NULL, source TEXT NOT NULL);"
                  "CREATE INDEX comments_by_time ON comments (received);"
                  "CREATE TABLE release (only INTEGER PRIMARY KEY CHECK (only = 1), "
                  "version TEXT NOT NULL, address TEXT NOT NULL, date TEXT NOT NULL, "
                  "notes TEXT NOT NULL);"
                  "INSERT INTO comments VALUES (7, 1700000000, '旧', x'41', 'web');"
                  "PRAGMA user_version=1;"),
              SQLITE_OK);
    EXPECT_EQ(rebuildFromBackup(first, dir.path() + "/from-v1.sqlite", "v1").schema, 1);
    Database migrated(dir.path() + "/from-v1.sqlite");
    EXPECT_EQ(migrated.schemaVersion(), was.scalar("PRAGMA user_version"));
    ASSERT_EQ(migrated.comments().list().size(), 1u);
    EXPECT_EQ(migrated.comments().list()[0].id, 7);

    // A table whose rows break this server's rules (a comment without its
    // text), or that lacks a column this server copies, makes it no backup
    // to restore, rather than one restored in part or with made-up values.
    const struct {
        const char* what;
        const char* columns; // after id and received
        const char* copied;
    } broken[] = {
        {"a comment without its text", "text TEXT, raw BLOB NOT NULL, source TEXT NOT NULL",
         "NULL, raw, source"},
        {"comments without their source", "text TEXT NOT NULL, raw BLOB NOT NULL", "text, raw"},
    };
    for (const auto& b : broken) {
        const std::string differs =
            dir.path() + "/differs-" + std::to_string(&b - broken) + ".sqlite";
        std::filesystem::copy_file(first, differs);
        ASSERT_EQ(test::RawDatabase(differs).exec(
                      std::string("CREATE TABLE c (id INTEGER PRIMARY KEY, received INTEGER NOT "
                                  "NULL, ") +
                      b.columns + "); INSERT INTO c SELECT id, received, " + b.copied +
                      " FROM comments; DROP TABLE comments; ALTER TABLE c RENAME TO comments;"),
                  SQLITE_OK)
            << b.what;
        try {
            rebuildFromBackup(differs, differs + ".restored", "differs");
            ADD_FAILURE() << "restored a backup with " << b.what;
        } catch (const RefusedBackup& e) {
            EXPECT_NE(std::string(e.what()).find("comments"), std::string::npos) << e.what();
        }
    }

    // One from before a day's checks were kept once, as the sum of its
    // field rows: each day's checks come back as they were shown.
    const std::string at11 = dir.path() + "/v11.sqlite";
    {
        test::RawDatabase v11(at11);
        for (const Migration& migration : schemaMigrations().first(11))
            ASSERT_EQ(v11.exec(migration.sql(Engine::sqlite)), SQLITE_OK);
        ASSERT_EQ(v11.exec("INSERT INTO use VALUES (20000, 7), (20001, 3);"
                           "INSERT INTO field_counts VALUES (20000, 'check', 'windows', '1.07', 5),"
                           "(20001, 'check', '', '1.05 或更早', 3), (20001, 'offer', 'linux', "
                           "'1.07', 2); PRAGMA user_version=11;"),
                  SQLITE_OK);
    }
    const RebuiltDatabase fromV11 = rebuildFromBackup(at11, dir.path() + "/from-v11.sqlite", "v11");
    EXPECT_EQ(fromV11.schema, 11);
    EXPECT_EQ(fromV11.leftOut, std::vector<std::string>{});
    EXPECT_EQ(test::RawDatabase(dir.path() + "/from-v11.sqlite").scalar("PRAGMA user_version"),
              knownSchemaVersion())
        << "brought up to date, for PostgreSQL as for a state directory";
    const std::chrono::local_days counted(std::chrono::days(20000));
    EXPECT_EQ(Database(dir.path() + "/from-v11.sqlite").field().checksSince(counted),
              (ChecksPerDay{{counted, 7}, {counted + std::chrono::days(1), 3}}));

    // A row that points at a row the backup lacks (its outbox names a
    // comment it has not) makes it no backup to restore.
    ASSERT_EQ(test::RawDatabase(backup).exec("DELETE FROM comments WHERE id = 1"), SQLITE_OK);
    try {
        rebuildFromBackup(backup, dir.path() + "/orphan.sqlite", "b.sqlite");
        ADD_FAILURE() << "restored a backup whose outbox names a missing comment";
    } catch (const RefusedBackup& e) {
        EXPECT_EQ(e.reason(), RefusedBackup::Reason::OrphanRow) << e.what();
        EXPECT_EQ(e.table(), "notify_outbox") << e.what();
        EXPECT_NE(std::string(e.what()).find("notify_outbox"), std::string::npos) << e.what();
    }
}

// A commit is answered only once it is durable; comments that wait for a
// busy database share the next commit; a commit that fails answers every
// comment of its batch "not stored", and none of them is there; closing
// waits for the comment under way.
TEST_P(EachStore, CommentWriterBatchesAnswersOnlyWhenDurableAndFailsWhole) {
    const std::string& path = location();
    Database(path).comments().insert({comment("first")});
    test::RawStore other(path);
    {
        std::atomic<std::size_t> committed = 0; // the notifier's wake-ups
        // The test holds the lock a minute at most.
        CommentWriter writer(path, 60s, [&] { ++committed; });
        test::WriterAnswers answers;
        std::atomic<std::int64_t> seenWhenAnswered = -1;
        ASSERT_TRUE(other.exec(holdingWriters()));
        writer.submit(comment("a"), [&](bool ok, std::int64_t number) {
            seenWhenAnswered = test::RawStore(path).count(); // what a reader sees at that moment
            answers.done()(ok, number);
        });
        // Once the writer has taken it, it waits for the lock.
        for (int i = 0; i < 4000 && writer.waiting() > 0; ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(writer.waiting(), 0u) << "the writer never took the comment";
        for (int i = 0; i < 20; ++i)
            writer.submit(comment("b" + std::to_string(i)), answers.done());
        ASSERT_TRUE(other.exec("COMMIT"));
        ASSERT_TRUE(answers.waitFor(21));
        EXPECT_EQ(std::count(answers.stored.begin(), answers.stored.end(), true), 21);
        EXPECT_LE(writer.commits(), 2u) << "twenty comments that waited share a commit";
        EXPECT_GE(seenWhenAnswered, 2) << "answered before the commit";
        EXPECT_EQ(committed.load(), writer.commits()) << "a commit the notifier did not hear of";
    }
    EXPECT_EQ(other.count(), 22);

    CommentWriter writer(path, 50ms);
    test::WriterAnswers failed;
    ASSERT_TRUE(other.exec(holdingWriters()));
    for (int i = 0; i < 5; ++i)
        writer.submit(comment("lost"), failed.done());
    ASSERT_TRUE(failed.waitFor(5));
    EXPECT_EQ(std::count(failed.stored.begin(), failed.stored.end(), false), 5);
    EXPECT_EQ(writer.takeFailures().comments, 5u) << "for the log's line a minute";
    ASSERT_TRUE(other.exec("COMMIT"));
    test::WriterAnswers after;
    writer.submit(comment("kept"), after.done());
    ASSERT_TRUE(after.waitFor(1));
    EXPECT_TRUE(after.stored[0]);
    EXPECT_EQ(other.count(), 23);
    // Closed while a comment it took waits: close() returns once that is
    // answered (the daemon stops its listeners after it).
    ASSERT_TRUE(other.exec(holdingWriters()));
    writer.submit(comment("closing"), after.done());
    for (int i = 0; i < 4000 && writer.waiting() > 0; ++i)
        std::this_thread::sleep_for(1ms);
    writer.close();
    EXPECT_EQ(after.stored.size(), 2u) << "closed before the comment it took was answered";
    ASSERT_TRUE(other.exec("COMMIT"));
    EXPECT_FALSE(writer.submit(comment("late"), after.done())) << "closed takes nothing";
}

// On PostgreSQL, a commit the standby did not confirm in time is answered
// as failed and its comments remembered, by the clock given, for ten
// minutes. The same body from the same client is then answered as stored,
// without a second copy, only once the database is asked and has it; one
// the database lost (a failover) is stored again; another client's same
// body is its own comment; ten minutes on, a second try is a new comment.
// While the database cannot say (a locked table), each resend of a batch
// is answered as failed, and asked about again at the next try.
/// Whether a file under `dir` holds `bytes`.
bool aFileHolds(const std::filesystem::path& dir, const std::string& bytes) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), {}};
        if (content.find(bytes) != std::string::npos)
            return true;
    }
    return false;
}

TEST(PostgresStore, ADeletedCommentLeavesTheTablesFiles) {
    if (const std::string why = test::PostgresCluster::unavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    const std::string uri = sharedCluster().createDatabase();
    const std::string marker =
        "deleted-" + std::to_string(::getpid()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    Database db(uri);
    db.comments().insert({comment(marker + "-a"), comment(marker + "-b"), comment("kept")});
    test::RawStore raw(uri);
    const auto files = std::filesystem::path(sharedCluster().primaryDir()) / "base" /
                       std::to_string(raw.scalar(
                           "SELECT oid FROM pg_database WHERE datname = current_database()"));
    ASSERT_TRUE(raw.exec("CHECKPOINT")) << raw.error();
    ASSERT_TRUE(aFileHolds(files, marker + "-a")) << "the search misses a comment still there";

    // A reader holds the table: the compaction gives way after half the busy
    // timeout, a comment arriving meanwhile waits and is stored, and the
    // deletion stands.
    test::RawStore reader(uri);
    ASSERT_TRUE(reader.exec("BEGIN; SELECT count(*) FROM comments")) << reader.error();
    std::thread deleting([&] { EXPECT_TRUE(db.comments().remove({1}, kByCommandLine).empty()); });
    bool waiting = false;
    for (int i = 0; i < 200 && !waiting; ++i) {
        waiting = raw.scalar("SELECT count(*) FROM pg_locks WHERE NOT granted AND mode = "
                             "'AccessExclusiveLock'") == 1;
        if (!waiting)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(waiting) << "the compaction never waited for the reader";
    EXPECT_NO_THROW(Database(uri).comments().insert({comment("late")}));
    deleting.join();
    EXPECT_EQ(db.comments().remnant(), Remnant::tableFiles)
        << "a compaction that gave way is not done";
    ASSERT_TRUE(reader.exec("COMMIT")) << reader.error();
    EXPECT_EQ(db.comments().list().size(), 3u);

    // With nobody in the way, a deletion leaves none of the deleted text in
    // the tables' files (the write-ahead log keeps it until recycled).
    EXPECT_TRUE(db.comments().remove({2}, kByCommandLine).empty());
    EXPECT_EQ(db.comments().remnant(), Remnant::none);
    ASSERT_TRUE(raw.exec("CHECKPOINT")) << raw.error();
    EXPECT_FALSE(aFileHolds(files, marker + "-a"));
    EXPECT_FALSE(aFileHolds(files, marker + "-b"));
    EXPECT_TRUE(aFileHolds(files, "CommentText=kept"));
}

TEST(PostgresStore, AnUncertainCommitIsAskedAboutNeverTrusted) {
    if (const std::string why = test::PostgresCluster::unavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    test::PostgresCluster& cluster = sharedCluster();
    const std::string uri = cluster.createDatabase();
    test::RawStore raw(uri);
    SettableClock clock(Clock::TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 12 / 9)));
    CommentWriter writer(uri, 500ms, {}, clock);
    const std::string k1(43, '1'), k2(43, '2');
    const auto from = [&](const std::string& text, const std::string& client) {
        NewComment c = comment(text);
        c.client = client;
        c.replyKey = text == "keyed" ? k1 : ""; // the first try's key
        return c;
    };
    const auto copies = [&](const std::string& text) {
        return raw.scalar("SELECT count(*) FROM comments WHERE text = '" + text + "'");
    };
    const std::vector<std::string> texts = {"kept",  "lost",   "remembered", "forgotten",
                                            "keyed", "locked", "locked too"};
    cluster.stopStandby();
    test::WriterAnswers uncertain;
    for (const std::string& text : texts)
        writer.submit(from(text, "a"), uncertain.done());
    ASSERT_TRUE(uncertain.waitFor(texts.size()));
    cluster.startStandby();
    EXPECT_EQ(std::count(uncertain.stored.begin(), uncertain.stored.end(), true), 0)
        << "answered as stored without the standby";
    for (const std::string& text : texts)
        ASSERT_EQ(copies(text), 1) << text << ": the primary kept it";
    ASSERT_TRUE(raw.exec("DELETE FROM comments WHERE text = 'lost'")); // as a failover would

    // Two resends in one batch while a lock on the table keeps the database
    // from saying whether their commit happened: each is answered.
    {
        test::RawStore holder(uri);
        ASSERT_TRUE(holder.exec("BEGIN; LOCK TABLE comments")) << holder.error();
        test::WriterAnswers answers;
        writer.submit(from("new", "a"), answers.done()); // the writer waits for the lock with it
        for (int i = 0; i < 4000 && writer.waiting() > 0; ++i)
            std::this_thread::sleep_for(1ms);
        writer.submit(from("locked", "a"), answers.done());
        writer.submit(from("locked too", "a"), answers.done());
        ASSERT_TRUE(answers.waitFor(3)) << "a resend was never answered";
        EXPECT_EQ(std::count(answers.stored.begin(), answers.stored.end(), true), 0);
        ASSERT_TRUE(holder.exec("COMMIT")) << holder.error();
    }

    const struct {
        std::string text;
        std::string client;
        std::chrono::milliseconds later; // on the clock, before this try
        std::int64_t copies;             // after it
        std::string key = "";            // its reply key, when not the first try's
    } tries[] = {
        {"keyed", "a", 0s, 2, k2},     // another key: its own
        {"keyed", "a", 0s, 2},         // the same: there, with its number
        {"kepr", "a", 0s, 1},          // the same client's other text: its own
        {"kept", "b", 0s, 2},          // another client's: its own
        {"kept", "a", 0s, 2},          // there: not again
        {"lost", "a", 0s, 1},          // gone: stored again
        {"locked too", "a", 0s, 1},    // asked again once the lock is gone: there
        {"remembered", "a", 10min, 1}, // ten minutes on: still remembered
        {"forgotten", "a", 1ms, 2},    // then forgotten
    };
    for (const auto& t : tries) {
        clock.advance(t.later);
        test::WriterAnswers answer;
        NewComment c = from(t.text, t.client);
        if (!t.key.empty())
            c.replyKey = t.key;
        writer.submit(std::move(c), answer.done());
        ASSERT_TRUE(answer.waitFor(1)) << t.text;
        EXPECT_TRUE(answer.stored[0]) << t.text;
        EXPECT_EQ(copies(t.text), t.copies) << t.text << " from " << t.client;
        EXPECT_EQ(answer.numbers[0],
                  raw.scalar("SELECT coalesce(max(id), 0) FROM comments WHERE "
                             "reply_key <> '' AND reply_key = '" +
                             (t.key.empty() ? from(t.text, "").replyKey : t.key) + "'"))
            << t.text << ": the number of its key's comment";
    }
}

// On PostgreSQL, a comment that waited behind the writer's work past its
// span is answered "not stored" without being sent, and /healthz says why.
TEST(PostgresStore, ACommentThatWaitedTooLongIsNotSent) {
    if (const std::string why = test::PostgresCluster::unavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    const std::string uri = sharedCluster().createDatabase();
    std::mutex m;
    std::condition_variable changed;
    bool holding = false, goOn = false;
    test::WriterAnswers answers;
    CommentWriter writer(uri, 500ms);
    // The writer's thread is held in the first comment's answer.
    writer.submit(comment("first"), [&, done = answers.done()](bool ok, std::int64_t number) {
        std::unique_lock lock(m);
        holding = true;
        changed.notify_all();
        changed.wait_for(lock, 60s, [&] { return goOn; });
        done(ok, number);
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return holding; }));
    }
    const auto sent = std::chrono::steady_clock::now();
    writer.submit(comment("waited"), answers.done());
    // Its span: the transaction's deadline and the writer's grace (500 ms).
    while (std::chrono::steady_clock::now() - sent <= storeDeadline(500ms) + 500ms)
        std::this_thread::sleep_for(10ms);
    {
        const std::lock_guard lock(m);
        goOn = true;
        changed.notify_all();
    }
    ASSERT_TRUE(answers.waitFor(2));
    EXPECT_EQ(answers.stored, (std::vector<bool>{true, false}));
    writer.close(); // a late comment is answered first, the rest of its turn then
    EXPECT_EQ(writer.lastFailure(), std::optional<std::string>(store_text::kLate));
    EXPECT_EQ(test::RawStore(uri).scalar("SELECT count(*) FROM comments WHERE text = 'waited'"), 0);
}

// A full disk fails the transaction that met it, keeps what was committed
// and takes comments again once there is room.
TEST(SqliteStore, FullDiskFailsOneTransactionAndKeepsTheRest) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    const test::TempDir dir;
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{dir.path()};
    const std::string path = dir.path() + "/comments.sqlite";
    Database db(path);
    std::size_t stored = 0;
    bool full = false;
    for (int i = 0; i < 100 && !full; ++i) {
        try {
            db.comments().insert({comment(std::string(20000, 'x'))});
            ++stored;
        } catch (const StoreError&) {
            full = true;
        }
    }
    ASSERT_TRUE(full) << "512 KiB never filled";
    EXPECT_EQ(db.comments().list().size(), stored);
    EXPECT_EQ(test::RawDatabase(path).count(), static_cast<std::int64_t>(stored));
}

// Health is lost while a comment could not be stored, and comes back with
// the cause gone; little room is said, but is no loss of its own. It is
// answered from the probe's last look, with its age: a look older than
// staleAfter() (a probe that hangs) is a database that does not answer; one
// just that old, or one of a clock set back, is not.
// (Permissions, which root ignores, and a failed commit are the process
// test's.)
TEST(DatabaseHealth, FollowsWhetherACommentCouldBeStored) {
    const test::TempDir dir;
    struct Unmount {
        std::string at;
        ~Unmount() {
            if (!at.empty())
                ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmount;
    // An 8 MiB file system: a 5 MiB file leaves less room than the longest
    // comment needs, and enough for others.
    if (::geteuid() == 0 && ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=8m") == 0)
        unmount.at = dir.path();
    const std::string path = dir.path() + "/comments.sqlite";
    Database(path).comments().insert({comment("first")});
    SettableClock clock(Clock::TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 12 / 9)));
    DatabaseHealth health(dir.path(), 1s, "", clock);
    EXPECT_FALSE(health.report(std::nullopt).ok) << "before any look";
    const auto looked = [&] {
        health.lookNow();
        return health.report(std::nullopt);
    };
    const std::string fresh = upkeep_text::checkedAgo(0);
    ASSERT_EQ(looked().text, "ok\n" + fresh);
    test::RawDatabase other(path);
    const std::string filler = dir.path() + "/filler";
    const auto stale = health.staleAfter();
    const struct {
        const char* cause;
        bool needsSmallFileSystem;
        std::function<void()> begin, end;
        bool probeLooks; // after `begin`
        bool ok;
        std::string said;
    } cases[] = {
        {"database file gone", false, [&] { std::filesystem::rename(path, path + ".away"); },
         [&] { std::filesystem::rename(path + ".away", path); }, true, false,
         "comments.sqlite 不可写"},
        {"another writer's transaction", false, [&] { other.exec("BEGIN IMMEDIATE"); },
         [&] { other.exec("COMMIT"); }, true, false, upkeep_text::kCannotBeginWrite},
        {"little room", true,
         [&] { std::ofstream(filler) << std::string(std::size_t(5) << 20, 'x'); },
         [&] { std::filesystem::remove(filler); }, true, true, "只剩"},
        {"a look as old as it may be", false, [&] { clock.advance(stale); }, [] {}, false, true,
         "ok\n" + upkeep_text::checkedAgo(std::chrono::floor<std::chrono::seconds>(stale).count())},
        {"an older look: the probe hangs", false, [&] { clock.advance(stale + 1ms); }, [] {}, false,
         false, "数据库没有答复"},
        {"a clock set back", false, [&] { clock.advance(-1h); }, [] {}, false, true,
         "ok\n" + fresh},
    };
    for (const auto& c : cases) {
        if (c.needsSmallFileSystem && unmount.at.empty())
            continue;
        c.begin();
        const HealthReport r = c.probeLooks ? looked() : health.report(std::nullopt);
        EXPECT_EQ(r.ok, c.ok) << c.cause;
        EXPECT_NE(r.text.find(c.said), std::string::npos) << c.cause << ": " << r.text;
        c.end();
        EXPECT_EQ(looked().text, "ok\n" + fresh) << c.cause;
    }
    Database(path).comments().insert({comment("after")});
    EXPECT_EQ(test::RawDatabase(path).count(), 2);
}

// The daily job backs up only a whole database: damage of an index alone
// is mended first, a copy set aside; damage that REINDEX cannot mend leaves
// the day without a backup, so that no damaged copy pushes a whole one out.
TEST(DatabaseHealth, DailyBackupIsOfAWholeDatabaseOnly) {
    const struct {
        const char* what;
        std::string table;
        std::string standIn; // the table's definition while its indexes are hidden
        const char* sql;     // run meanwhile
        bool whole;          // after the daily job
    } cases[] = {
        {"a comment missing from its index", "comments", "",
         "INSERT INTO comments (received, text, raw, source) VALUES (1, 'x', x'', 'web')", true},
        {"a key there twice", "admin_sessions",
         "CREATE TABLE admin_sessions (key TEXT, expires INTEGER NOT NULL, used INTEGER NOT NULL)",
         "INSERT INTO admin_sessions VALUES ('k', 1, 1), ('k', 2, 2)", false},
    };
    for (const auto& c : cases) {
        const test::TempDir dir;
        const std::string path = dir.path() + "/comments.sqlite";
        Database(path).comments().insert({comment("first")});
        const std::string rows = "FROM sqlite_schema WHERE tbl_name = '" + c.table + "'";
        const auto saved = test::RawDatabase(path).texts(
            ("SELECT 'INSERT INTO sqlite_schema VALUES (' || quote(type) || ', ' || quote(name) "
             "|| ', ' || quote(tbl_name) || ', ' || rootpage || ', ' || quote(sql) || ')' " +
             rows)
                .c_str());
        ASSERT_EQ(test::RawDatabase(path).exec(
                      "PRAGMA writable_schema=ON; DELETE " + rows + " AND type = 'index';" +
                      (c.standIn.empty() ? ""
                                         : "UPDATE sqlite_schema SET sql = '" + c.standIn +
                                               "' WHERE name = '" + c.table + "'")),
                  SQLITE_OK);
        ASSERT_EQ(test::RawDatabase(path).exec(c.sql), SQLITE_OK) << c.what;
        {
            test::RawDatabase raw(path);
            ASSERT_EQ(raw.exec("PRAGMA writable_schema=ON; DELETE " + rows), SQLITE_OK);
            for (const std::string& row : saved)
                ASSERT_EQ(raw.exec(row), SQLITE_OK) << row;
        }
        Database db(path);
        ASSERT_FALSE(db.integrityProblems().empty()) << c.what << ": no damage made";
        try {
            dailyBackup(dir.path(), db);
            EXPECT_TRUE(c.whole) << c.what << ": the damage was not said";
        } catch (const DatabaseFileRefused& e) {
            EXPECT_FALSE(c.whole) << c.what << ": " << e.what();
            EXPECT_EQ(e.kind(), DatabaseFileRefused::Kind::Damaged) << c.what;
            EXPECT_EQ(e.file(), path) << c.what;
            EXPECT_EQ(e.backups(), dir.path() + "/backups") << c.what;
        }
        std::map<std::string, int> made; // by the name's beginning
        for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/backups"))
            ++made[e.path().filename().string().substr(0, e.path().filename().string().find('-'))];
        EXPECT_EQ(made["comments"], c.whole ? 1 : 0) << c.what;
        EXPECT_EQ(made["index"], c.whole ? 1 : 0) << c.what << ": the copy set aside";
        EXPECT_EQ(db.integrityProblems().empty(), c.whole) << c.what;
    }
}

// One row per comment and recipient, flagged comments only for those who
// asked, held ones for no one until let through, made by the comment's own
// commit: a commit that fails leaves no row; deleting a comment or a
// recipient takes its rows along.
TEST_P(EachStore, NotificationsOutboxFollowsTheCommentsTransaction) {
    const std::string& path = location();
    Database db(path);
    Recipient all;
    all.address = "https://a.example/";
    all.secret = "k";
    all.flagged = true;
    db.outbox().addRecipient(all);
    Recipient mail;
    mail.kind = NotifyKind::Email;
    mail.address = "me@x.cn";
    const std::int64_t mailId = db.outbox().addRecipient(mail);
    const auto comment = [](const char* text, bool flagged) {
        return NewComment{fromUtf8Lenient(text), text, kFromWeb, sys_seconds(1700000000s), flagged};
    };
    constexpr char kRows[] = "SELECT count(*) FROM notify_outbox";
    {
        std::mutex m;
        std::condition_variable cv;
        std::vector<bool> answers;
        const auto done = [&](bool ok, std::int64_t) {
            const std::lock_guard lock(m);
            answers.push_back(ok);
            cv.notify_all();
        };
        const auto wait = [&](std::size_t n) {
            std::unique_lock lock(m);
            return cv.wait_for(lock, 10s, [&] { return answers.size() >= n; });
        };
        CommentWriter writer(path, 50ms);
        test::RawStore other(path);
        ASSERT_TRUE(other.exec(holdingWriters()));
        writer.submit(comment("lost", false), done);
        ASSERT_TRUE(wait(1));
        EXPECT_FALSE(answers[0]);
        ASSERT_TRUE(other.exec("COMMIT"));
        EXPECT_EQ(other.scalar(kRows), 0) << "a failed commit queued notifications";
        writer.submit(comment("plain", false), done);
        writer.submit(comment("bot", true), done);
        ASSERT_TRUE(wait(3));
    }
    EXPECT_EQ(test::RawStore(path).scalar(kRows), 3)
        << "two recipients for the plain one, one for the bot's";
    const auto due = db.outbox().due(MillisTime::max(), 10);
    ASSERT_EQ(due.size(), 3u);
    EXPECT_EQ(toUtf8(due[0].comment.text), "plain");
    EXPECT_EQ(due[0].recipient.secret, "k");

    const std::int64_t bot = db.comments().list().front().id;
    EXPECT_TRUE(db.comments().remove({bot}, kByCommandLine).empty());
    EXPECT_EQ(test::RawStore(path).scalar(kRows), 2);
    EXPECT_TRUE(db.outbox().removeRecipient(mailId));
    EXPECT_EQ(test::RawStore(path).scalar(kRows), 1);
    db.comments().insert({comment("bot again", true)});
    EXPECT_EQ(db.comments().removeFlagged(kByCommandLine), 1);
    EXPECT_EQ(test::RawStore(path).scalar(kRows), 1);

    // A failure holds back every notification of that recipient.
    db.comments().insert({comment("second", false)});
    const auto first = db.outbox().due(MillisTime::max(), 1).front();
    constexpr MillisTime kRetry(4'000'000'000'000ms); // after the writer's rows
    db.outbox().recordTries(
        {{first.comment.id, first.recipient.id, "接收方答复 HTTP 500", kRetry, false}},
        sys_seconds(100s));
    EXPECT_TRUE(db.outbox().due(kRetry - 1ms, 10).empty());
    EXPECT_EQ(db.outbox().due(kRetry, 10).size(), 2u);
    const auto r = db.outbox().recipients().front();
    EXPECT_EQ(r.failures, 1);
    EXPECT_EQ(r.lastError, "接收方答复 HTTP 500");
    EXPECT_EQ(r.pending, 2);

    // A held comment is notified to no one, not even to those told of the
    // flagged ones, and is in no other list, count or mark until it is let
    // through: then it is notified once, as it would have been.
    Recipient plain;
    plain.address = "https://b.example/";
    plain.secret = "k";
    db.outbox().addRecipient(plain);
    NewComment held = comment("held", false), heldBot = comment("held bot", true);
    held.held = "link";
    heldBot.held = "phone";
    db.comments().insert({held, heldBot});
    EXPECT_EQ(test::RawStore(path).scalar(kRows), 2);
    EXPECT_EQ(db.comments().heldCount(), 2);
    const CommentPage listed = db.comments().page("held", CommentList::Held, 0, 10);
    ASSERT_EQ(listed.total, 2);
    EXPECT_EQ(listed.comments[0].held, "phone");
    for (const CommentList other : {CommentList::Listed, CommentList::Flagged})
        EXPECT_EQ(db.comments().page("held", other, 0, 10).total, 0);
    const std::int64_t unread = db.comments().unreadCount();
    db.comments().markAllRead(kByCommandLine);
    EXPECT_FALSE(db.comments().find(listed.comments[1].id)->read);
    EXPECT_EQ(db.comments().removeFlagged(kByCommandLine), 0);
    EXPECT_GT(unread, 0);
    EXPECT_EQ(db.comments().unreadCount(), 0);
    for (const auto& c : listed.comments)
        EXPECT_TRUE(db.comments().approve(c.id, kByPages));
    EXPECT_FALSE(db.comments().approve(listed.comments[0].id, kByPages)) << "let through twice";
    EXPECT_FALSE(db.comments().approve(listed.comments[0].id + 100, kByPages));
    EXPECT_EQ(test::RawStore(path).scalar(kRows), 5) << "both for the plain one, one for the bot's";
    EXPECT_EQ(db.comments().heldCount(), 0);
    EXPECT_EQ(db.comments().find(listed.comments[1].id)->held, "");
    EXPECT_EQ(db.audit().page(0, 1).entries.front().detail,
              "#" + std::to_string(listed.comments[1].id));
}

// A reply key is kept with the first comment that brings it, never twice;
// an answer is written only to a comment with a key that is not held, until
// it is delivered, and only for the text that was shown; it goes with its
// comment, and the log keeps the numbers, never the text.
TEST_P(EachStore, ReplyKeysAndAnswersFollowTheirComment) {
    Database db(location());
    const std::string k1(43, 'a'), k2(43, 'b'), k3(43, 'c');
    const auto keyed = [](const char* text, const std::string& key, const char* held = "") {
        NewComment c = comment(text);
        c.replyKey = key;
        c.held = held;
        return c;
    };
    EXPECT_EQ(
        db.comments().insert({keyed("one", k1), keyed("same key", k1), keyed("held", k2, "link"),
                              keyed("none", ""), keyed("third", k3)}),
        (std::vector<std::int64_t>{1, 0, 3, 0, 5}));
    EXPECT_EQ(db.comments().insert({keyed("later", k1)}), std::vector<std::int64_t>{0})
        << "a key another comment holds";
    const struct {
        std::int64_t comment;
        const char16_t* text;
        AnswerRefused refused;
    } writes[] = {
        {2, u"x", AnswerRefused::NoKey},      {3, u"x", AnswerRefused::Held},
        {99, u"x", AnswerRefused::NoComment}, {1, u"first", AnswerRefused::None},
        {1, u"second", AnswerRefused::None},  {5, u"gone", AnswerRefused::None},
    };
    for (const auto& w : writes)
        EXPECT_EQ(db.answers().write(w.comment, w.text, sys_seconds(1700000100s), kByPages),
                  w.refused)
            << w.comment;
    EXPECT_EQ(db.answers().withdraw(5, kByPages), AnswerRefused::None);
    EXPECT_EQ(db.answers().withdraw(5, kByPages), AnswerRefused::NoAnswer);
    const auto found = db.answers().forKeys({k2, "unknown", k3, k1}, sys_seconds(1700000000s));
    ASSERT_EQ(found.size(), 1u) << "held, unknown and withdrawn give none";
    EXPECT_EQ(found[0].number, 1);
    EXPECT_EQ(found[0].key, k1);
    EXPECT_EQ(found[0].text, u"second");
    EXPECT_TRUE(db.answers().forKeys({k1}, sys_seconds(1700000001s)).empty()) << "expired";
    // A phone's code reads the same: the comment with its answer, or nothing.
    const auto read = db.answers().conversation(k1, sys_seconds(1700000000s));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->comment, u"one");
    EXPECT_EQ(read->answer, u"second");
    for (const std::string& none : {k2, k3, std::string("unknown")})
        EXPECT_EQ(db.answers().conversation(none, sys_seconds(1700000000s)), std::nullopt) << none;
    EXPECT_EQ(db.answers().conversation(k1, sys_seconds(1700000001s)), std::nullopt) << "expired";
    EXPECT_EQ(db.answers().find(1)->delivered, sys_seconds{}) << "reading marks nothing";
    EXPECT_EQ(db.comments().find(1)->answer, AnswerMark::Answered);
    EXPECT_FALSE(db.answers().markDelivered(k1, sha256Base64Url("first"), sys_seconds(5s)))
        << "a text edited after it was shown";
    EXPECT_EQ(db.answers().find(1)->delivered, sys_seconds{});
    EXPECT_TRUE(db.answers().markDelivered(k1, sha256Base64Url("second"), sys_seconds(5s)));
    EXPECT_EQ(db.answers().find(1)->delivered, sys_seconds(5s));
    EXPECT_EQ(db.comments().find(1)->answer, AnswerMark::Delivered);
    EXPECT_EQ(db.answers().write(1, u"third", sys_seconds(6s), kByPages), AnswerRefused::Delivered);
    EXPECT_EQ(db.answers().withdraw(1, kByPages), AnswerRefused::Delivered);
    EXPECT_TRUE(db.comments().approve(3, kByPages));
    EXPECT_EQ(db.answers().write(3, u"let through", sys_seconds(6s), kByPages),
              AnswerRefused::None);
    const auto log = db.audit().page(0, 10).entries;
    std::vector<std::string> logged;
    for (const auto& e : log)
        logged.push_back(e.action + " " + e.detail);
    EXPECT_EQ(std::vector<std::string>(logged.begin(), logged.begin() + 6),
              (std::vector<std::string>{"回复留言 #3", "放行疑似垃圾留言 #3", "撤回回复 #5",
                                        "回复留言 #5", "修改回复 #1", "回复留言 #1"}));
    EXPECT_TRUE(db.comments().remove({1}, kByCommandLine).empty());
    EXPECT_EQ(db.answers().find(1), std::nullopt) << "deleting a comment deletes its answer";

    // What is kept of an answer: LF line breaks, no control characters, no
    // bidirectional overrides; characters counted as code points.
    const struct {
        std::u16string in, kept;
    } texts[] = {
        {u"a\r\nb\rc\n", u"a\nb\nc\n"},
        {u"x\ty\u0001\u001b[31m\u0085\u007f", u"xy[31m"},
        {u"\u202egnp.exe\u202c\u2066\u2069\u200e\u200f\u061c好", u"gnp.exe好"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(cleanAnswer(t.in), t.kept) << toUtf8(t.in);
    EXPECT_EQ(codePoints(u"好😀a"), 3u);
    EXPECT_EQ(replyKeyOfSecret("AAAAAAAAAAAAAAAAAAAAAA"),
              "N0cI__dxndWXnsh11WzSKG9tPPfsMXo7JWMqqyjsN7s"); // SHA-256 of 16 zero bytes
    for (const char* bad :
         {"AAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAA=", "AAAAAAAAAAAAAAAAAAAAAB"})
        EXPECT_EQ(replyKeyOfSecret(bad), std::nullopt) << bad;
}

// A reply code as people type it from the web form's receipt: any case,
// Crockford's readings of O, I and L, hyphens and blanks anywhere; anything
// but 16 of its digits is no code. Written back, a code is what was drawn.
TEST(ReplyCodes, ReadAsPeopleTypeThemAndWrittenInGroups) {
    const std::string one = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a";
    const std::string two = "\x7f\xa3\x10\x55\xc2\x9e\x01\xff\x80\x33";
    const struct {
        const char* typed;
        std::optional<std::string> bytes;
    } cases[] = {
        {"0410-6105-0R3G-G28A", one},
        {"04106105 0r3g g28a", one},
        {"O41o-61O5-oR3G-G28A", one},
        {" -0410--6105-0R3G-G28A- ", one},
        {"FYHH-0NE2-KR0Z-Z01K", two},
        {"fyhh one2 kroz zolk", two},
        {"FYHH-ONE2-KROZ-ZOIK", two},
        {"0000-0000-0000-0000", std::string(10, '\0')},
        {"ZZZZ-ZZZZ-ZZZZ-ZZZZ", std::string(10, '\xff')},
        {"FYHH-0NE2-KR0Z-Z01", std::nullopt},
        {"FYHH-0NE2-KR0Z-Z01KK", std::nullopt},
        {"FYHH-0NE2-KR0Z-Z0UK", std::nullopt},
        {"FYHH-0NE2-KR0Z-Z0uK", std::nullopt},
        {"FYHH_0NE2_KR0Z_Z01K", std::nullopt},
        {"FYHH\t0NE2-KR0Z-Z01K", std::nullopt},
        {"FYHH-0NE2-KR0Z-Z0\xef\xbc\x91K", std::nullopt}, // a full-width 1
        {"FYHH-0NE2-KR0Z-Z\xc3\x9c"
         "1K",
         std::nullopt},
        {"FYHH-0NE2-KR0Z-Z0\x81K", std::nullopt},
        {"----------------", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readReplyCode(c.typed), c.bytes) << c.typed;
    EXPECT_EQ(readReplyCode(std::string_view("FYHH-0NE2-KR0Z-Z0\0K", 19)), std::nullopt);
    EXPECT_EQ(replyCodeText(one), "0410-6105-0R3G-G28A");
    EXPECT_EQ(replyCodeText(two), "FYHH-0NE2-KR0Z-Z01K");
    EXPECT_EQ(replyKeyOfCode(one), "yEjhAT-fBKnWP6Q85_1K8DUVLHxmmkpAS2cQfO5fLk4");
    EXPECT_TRUE(isReplyKey(replyKeyOfCode(two)));
    const std::string drawn = drawReplyCode();
    ASSERT_EQ(drawn.size(), kReplyCodeBytes);
    EXPECT_NE(drawReplyCode(), drawn);
    EXPECT_EQ(readReplyCode(replyCodeText(drawn)), drawn);
}

// A served file is in the database whole or not at all: a failure in its
// second batch of chunks leaves no chunk and no row; between two batches
// no transaction is open (a comment commits without waiting) and the file
// is not there yet; its copy on disk is checked and a wrong one written
// again; a file no publish names is pruned, with its copy.
TEST_P(EachStore, DownloadsStoredWholeOrNotAtAllCopiedCheckedAndPruned) {
    const test::TempDir dir;
    const std::string& path = location();
    const std::string exe = dir.path() + "/Pelvoran.exe";
    // Ten chunks: two batches.
    std::string bytes(kChunksPerTransaction * 1024 * 1024 + 1536 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    std::ofstream(exe, std::ios::binary) << bytes;
    const Fd fd(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
    Database db(path);
    test::RawStore raw(path);
    ASSERT_TRUE(raw.exec(failing("download_chunks", "NEW.n = 9"))) << raw.error();
    EXPECT_THROW(db.downloads().store(fd.get(), kDefaultMaxDownloadSize, exe), StoreError);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM download_chunks"), 0);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM download_files"), 0);
    ASSERT_TRUE(raw.exec(noLongerFailing("download_chunks"))) << raw.error();
    try {
        db.downloads().store(fd.get(), bytes.size() - 1, exe);
        ADD_FAILURE() << "a file over the limit was kept";
    } catch (const FileRefused& e) {
        EXPECT_EQ(e.kind(), FileRefused::Kind::TooLarge) << e.what();
        EXPECT_EQ(e.size(), static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(e.limit(), bytes.size() - 1);
    }

    Database other(path, 0ms);
    int between = 0;
    const StoredFile stored = db.downloads().store(fd.get(), bytes.size(), exe, [&] {
        ++between;
        other.comments().insert({comment("written while the file was")});
        EXPECT_FALSE(other.downloads().file(sha256Hex(bytes)));
    });
    EXPECT_EQ(between, 1);
    EXPECT_EQ(other.comments().list().size(), 1u);
    EXPECT_EQ(stored.sha256, sha256Hex(bytes));
    EXPECT_EQ(stored.size, static_cast<std::int64_t>(bytes.size()));
    const std::string copies = dir.path() + "/" + kDownloadsDir;
    const std::string copy = keepCopy(db.downloads(), copies, stored);
    EXPECT_EQ(test::fileBytes(copy), bytes);
    std::string wrong = bytes;
    wrong[1000] = 'x';
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << wrong;
    EXPECT_EQ(test::fileBytes(keepCopy(db.downloads(), copies, stored)), bytes);

    std::ofstream(copies + "/" + stored.sha256 + ".part") << "left by a crash";
    // The chunks of a store cut short by a crash go too.
    ASSERT_TRUE(raw.exec(std::string("INSERT INTO download_chunks VALUES ('z cut short', 0, ") +
                         (postgres() ? "'\\x0102'" : "x'0102'") + ")"))
        << raw.error();
    const auto gone = db.downloads().prune();
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[0].sha256, stored.sha256);
    EXPECT_EQ(gone[1].sha256, "z cut short");
    EXPECT_EQ(gone[1].size, 2);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM download_chunks"), 0);
    EXPECT_EQ(removeOtherCopies(copies, {}),
              (std::vector<std::string>{stored.sha256, stored.sha256 + ".part"}));
}

// The public page links, per platform, the file of the release out to every
// network: never a staged or halted one, nor one taken down.
TEST_P(EachStore, ThePublicPageLinksOnlyAReleaseOutToEveryNetwork) {
    const test::TempDir dir;
    Database db(location());
    const auto publish = [&](const std::u16string& version, int rollout) {
        const std::string exe = dir.path() + "/Pelvoran.exe";
        std::ofstream(exe, std::ios::binary | std::ios::trunc) << toUtf8(version);
        const Fd fd(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
        const StoredFile stored = db.downloads().store(fd.get(), kDefaultMaxDownloadSize, exe);
        db.releases().publish(
            {version, u"https://x.cn/a.exe", u"d", u"n"}, kByCommandLine, "发布", "",
            Platform::Windows, rollout,
            ReleaseFile{Platform::Windows, "Pelvoran.exe", stored.sha256, stored.size});
    };
    const auto rollout = [&](int percent) {
        return [&, percent] { db.releases().setRollout(Platform::Windows, percent, "t"); };
    };
    const struct {
        const char* step;
        std::function<void()> run;
        const char* linked; // nullptr: none
    } steps[] = {
        {"1.06 to every network", [&] { publish(u"1.06", 100); }, "1.06"},
        {"1.07 staged", [&] { publish(u"1.07", 10); }, "1.06"},
        {"1.07 halted", rollout(0), "1.06"},
        {"1.07 to every network", rollout(100), "1.07"},
        {"1.07 back to half", rollout(50), "1.06"},
        {"1.08 staged after 1.07 reached all", [&] { publish(u"1.08", 10); }, "1.07"},
        {"taken down", [&] { db.releases().clear("t", Platform::Windows); }, nullptr},
        {"1.09 staged after the clear", [&] { publish(u"1.09", 10); }, nullptr},
    };
    for (const auto& step : steps) {
        step.run();
        const auto linked = db.downloads().linked(Platform::Windows);
        EXPECT_EQ(linked ? linked->version : "none", step.linked ? step.linked : "none")
            << step.step;
        EXPECT_FALSE(db.downloads().linked(Platform::Linux)) << step.step;
    }
}

// Each agent is counted under its platform and a label of a bounded set:
// its own version only from 1.00 up to the newest published; what is
// counted while a flush is under way stays for the next.
TEST_P(EachStore, FieldCountsAgentsAreCountedUnderBoundedLabels) {
    Database db(location());
    db.releases().publish({u"1.07", u"https://x.cn/a", u"d", u"n"}, kByCommandLine);
    db.releases().publish({u"1.06", u"https://x.cn/a", u"d", u"n"}, kByCommandLine);
    ASSERT_TRUE(db.field().newestPublished());
    EXPECT_EQ(db.field().newestPublished()->version, "1.07") << "the highest, not the latest";
    db.releases().publish({u"1.07", u"https://x.cn/b", u"d", u"n"}, kByCommandLine);
    const auto first = db.field().firstPublished(Platform::Windows, "1.07");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, db.releases().history(3).changes.back().time) << "its first publish";
    EXPECT_FALSE(db.field().firstPublished(Platform::Linux, "1.07")) << "another platform's";
    EXPECT_FALSE(db.field().firstPublished(Platform::Windows, "1.08"));
    FieldCounter use;
    use.setNewest(db.field().newestPublished()->version);
    const std::chrono::local_days day(std::chrono::days(20500));
    const struct {
        std::string agent;
        FieldKey counted;
    } cases[] = {
        {"Pelvoran/1.06 (Windows)", {"windows", "1.06"}},
        {"Pelvoran/1.07 (Linux)", {"linux", "1.07"}},
        {"Pelvoran/1.00 (Linux)", {"linux", "1.00"}},
        {"Pelvoran/1.08 (Windows)", {"windows", kOtherLabel}}, // above the newest
        {"Pelvoran/0.99 (Linux)", {"linux", kOtherLabel}},
        {"", {"", kEarlyLabel}},
        {"curl/8.5.0", {"", kEarlyLabel}},
        {"Pelvoran/1.6 (Windows)", {"", kEarlyLabel}},
        {"Pelvoran/1.06 (Windows) extra", {"", kEarlyLabel}},
        {"Pelvoran/1.06 (Windows)" + std::string(100000, 'x'), {"", kEarlyLabel}},
    };
    FieldTally expected;
    for (const auto& c : cases) {
        const CheckLabel label = use.check(day, parseAgent(c.agent), "4\x01\x02\x03");
        EXPECT_EQ((FieldKey{label.platform, label.version}), c.counted) << c.agent.substr(0, 40);
        ++expected[c.counted];
    }
    // Every version a stranger may write: the labels stay few.
    for (int v = 0; v < 1000; ++v) {
        char agent[40], version[8];
        std::snprintf(agent, sizeof agent, "Pelvoran/%d.%02d (Linux)", v / 100, v % 100);
        std::snprintf(version, sizeof version, "%d.%02d", v / 100, v % 100);
        use.check(day, parseAgent(agent), "4\x01\x02\x03");
        ++expected[{"linux", v >= 100 && v <= 107 ? version : kOtherLabel}];
    }
    use.offer(day, Platform::Linux, "1.07");
    const PendingField written = use.pending();
    use.check(day, parseAgent("Pelvoran/1.06 (Windows)"), "4\x01\x02\x04");
    db.field().add(written.field);
    use.forget(written);
    const PendingField left = use.pending();
    EXPECT_EQ(checksPerDay(left.field), (ChecksPerDay{{day, 1}}));
    EXPECT_EQ(left.field.at(day).checks, (FieldTally{{{"windows", "1.06"}, 1}}));

    const FieldCounts stored = db.field().fieldSince(day);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.at(day).checks, expected);
    EXPECT_EQ(expected.size(), 12u) << "six labels of the cases, and linux 1.01 to 1.06";
    EXPECT_EQ(stored.at(day).offers, (FieldTally{{{"linux", "1.07"}, 1}}));
    EXPECT_EQ(db.field().checksSince(day), (ChecksPerDay{{day, 1010}}));
}

// The sketch counts 10,000 clients within 5 % (its standard error is 1.6 %);
// merged sketches are that of the union; the day's salt is kept for every
// server and goes once the day is over.
TEST(FieldCounts, SketchEstimatesDistinctClientsAndMergesAsTheUnion) {
    const DaySalt salt{1, 2, 3};
    const std::string agent = "windows";
    const auto network = [](int i) {
        return std::string{
            '6', static_cast<char>(i >> 16), static_cast<char>(i >> 8), static_cast<char>(i), 0, 0,
            1};
    };
    ClientSketch all, low, high;
    for (int i = 0; i < 10000; ++i) {
        const std::uint64_t hash = clientHash(salt, network(i), agent);
        all.add(hash);
        (i < 6000 ? low : high).add(hash);
        if (i >= 4000 && i < 6000)
            high.add(hash); // seen by both servers
    }
    EXPECT_NEAR(all.estimate(), 10000, 500);
    EXPECT_NEAR(low.estimate(), 6000, 300);
    ClientSketch again = all;
    for (int i = 0; i < 10000; ++i)
        EXPECT_FALSE(again.add(clientHash(salt, network(i), agent))) << "counted twice: " << i;
    EXPECT_NE(clientHash(salt, network(1), agent), clientHash(salt, network(1), "linux"))
        << "another platform on the same network is another client";
    EXPECT_NE(clientHash(salt, network(1), agent), clientHash(DaySalt{1, 2, 4}, network(1), agent));
    low.merge(high);
    EXPECT_EQ(low, all);
    EXPECT_EQ(ClientSketch::fromBytes(all.bytes()), all);
    EXPECT_FALSE(ClientSketch::fromBytes(all.bytes() + "x"));
    EXPECT_FALSE(ClientSketch::fromBytes(std::string(ClientSketch::kRegisters, '\x40')));

    const test::TempDir dir;
    Database db(dir.path() + "/comments.sqlite");
    const std::chrono::local_days day(std::chrono::days(20500));
    const auto first = db.field().salts(day);
    EXPECT_EQ(first.size(), 2u) << "today's and tomorrow's";
    EXPECT_EQ(db.field().salts(day), first) << "made once";
    const auto later = db.field().salts(day + std::chrono::days(2));
    EXPECT_FALSE(later.contains(day)) << "kept after its day was over";
    EXPECT_EQ(later.at(day + std::chrono::days(1)), first.at(day + std::chrono::days(1)));
}

// A download counts once per network, release and day; past the day's
// memory of networks, none does.
TEST(FieldCounter, CountsADownloadOncePerNetworkReleaseAndDay) {
    FieldCounter use;
    const auto day = std::chrono::local_days{std::chrono::days{20000}};
    const struct {
        std::chrono::local_days day;
        Platform platform;
        const char* version;
        const char* network;
        bool counts;
    } cases[] = {
        {day, Platform::Windows, "1.06", "n1", true},
        {day, Platform::Windows, "1.06", "n1", false},
        {day, Platform::Windows, "1.06", "n2", true},
        {day, Platform::Linux, "1.06", "n1", true},
        {day, Platform::Windows, "1.07", "n1", true},
        {day + std::chrono::days{1}, Platform::Windows, "1.06", "n1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(use.download(c.day, c.platform, c.version, c.network), c.counts)
            << c.network << " " << c.version;
    const auto later = day + std::chrono::days{2};
    int counted = 0;
    for (int i = 0; i < 100001; ++i)
        counted += use.download(later, Platform::Windows, "1.06", std::to_string(i));
    EXPECT_EQ(counted, 100000);
    EXPECT_EQ(use.pending().field.at(later).downloads.at({"windows", "1.06"}), 100000);
}
