// The database layer on a real store: the host's dialect, nulls, quoting, refusals.
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include "PlatformTest.h"
#include "TextRows.h"

namespace cv::test {
namespace {

using DialectTest = PlatformTest;

TEST_F(DialectTest, AdaptRewritesTopAndLeftButNotQuotedText) {
    const struct {
        QString host;
        QString adapted;
    } cases[] = {
        {"Select Top 1 * From CV_PersonInfo", "Select * From CV_PersonInfo LIMIT 1"},
        {"select top 10 DeptID from CV_DeptInfo order by DeptID; ",
         "select DeptID from CV_DeptInfo order by DeptID LIMIT 10"},
        // Only SQLite lacks a Left function of its own.
        {"SELECT DeptID FROM CV_DeptInfo WHERE DeptName='Left(x)' and Left(DeptId,'4')='0001'",
         store_->dialect() == Dialect::SQLite ? "SELECT DeptID FROM CV_DeptInfo WHERE "
                                                "DeptName='Left(x)' and cv_left(DeptId,'4')='0001'"
                                              : "SELECT DeptID FROM CV_DeptInfo WHERE "
                                                "DeptName='Left(x)' and Left(DeptId,'4')='0001'"},
        {"SELECT * From CV_PersonInfo Left Join CV_DeptInfo On (PerDept = DeptId)",
         "SELECT * From CV_PersonInfo Left Join CV_DeptInfo On (PerDept = DeptId)"},
        {"SELECT 'it''s Top 1', \"LEFT (\" FROM t", "SELECT 'it''s Top 1', \"LEFT (\" FROM t"},
    };
    for (const auto& c : cases) EXPECT_EQ(store_->adapt(c.host), c.adapted) << c.host.toStdString();
}

TEST_F(DialectTest, HostStatementsFindTheirRows) {
    execute(
        "INSERT INTO CV_DeptInfo VALUES ('0001','A',''), ('0002','B',''), ('00010001','A1',''), "
        "('00010002','A2',''), ('000100020001','A21',''), ('0003','研发部',NULL)");
    const struct {
        QString sql;
        QStringList expected;  // every value of the first column
    } cases[] = {
        {"SELECT DeptID,DeptName FROM CV_DeptInfo WHERE DeptName='A' and Len(DeptID)='4'",
         {"0001"}},
        {"SELECT DeptID FROM CV_DeptInfo WHERE DeptName='A2' and Left(DeptId,'4')='0001' and "
         "len(DeptId) ='8'",
         {"00010002"}},
        {"Select max(DeptId) as DeptId1 from CV_DeptInfo where Left(DeptId,'4')='0001' and "
         "len(DeptId) ='8'",
         {"00010002"}},
        {"Select max(DeptId) as DeptId1 from CV_DeptInfo where len(DeptId) ='4'", {"0003"}},
        {"Select max(DeptId) as DeptId1 from CV_DeptInfo where Left(DeptId,'4')='0009' and "
         "len(DeptId) ='8'",
         {"<null>"}},
        {"SELECT DeptID FROM CV_DeptInfo WHERE LEN(DeptName)='3'", {"0003", "000100020001"}},
        {"SELECT Left(DeptName, 2) FROM CV_DeptInfo WHERE DeptID='0003'", {"研发"}},
        {"SELECT Len(DeptMemo) FROM CV_DeptInfo WHERE DeptID IN ('0001','0003') ORDER BY DeptID",
         {"0", "<null>"}},
        {"SELECT Left(NULL,'2')", {"<null>"}},
        {"SELECT Left('abc', NULL)", {"<null>"}},
        {"Select Top 2 DeptID From CV_DeptInfo Order By DeptID", {"0001", "00010001"}},
    };
    for (const auto& c : cases) {
        const RowSet rows = select(c.sql);
        QStringList first;
        for (const Row& row : rows.rows) first << (row[0].isNull() ? "<null>" : valueText(row[0]));
        first.sort();
        QStringList expected = c.expected;
        expected.sort();
        EXPECT_EQ(first, expected) << c.sql.toStdString();
    }
    EXPECT_THROW(select("SELECT Left('abc', 'x')"), DbError);
    // PostgreSQL's own Left counts a negative length from the end.
    if (store_->dialect() == Dialect::SQLite) {
        EXPECT_THROW(select("SELECT Left('abc', -1)"), DbError);
    }
}

TEST_F(DialectTest, NullAndEmptyTextStayApartAndFieldsIgnoreCase) {
    execute(
        "INSERT INTO CV_PersonInfo (PerUUID, PerMemo, UPassword, PrjID) "
        "VALUES ('p1', NULL, '', 0)");
    Query query(store_.get());
    query.setCommandText("SELECT * FROM CV_PersonInfo");
    query.open();
    ASSERT_FALSE(query.eof());
    EXPECT_TRUE(query.field("permemo").isNull());
    EXPECT_FALSE(query.field("UPASSWORD").isNull());
    EXPECT_EQ(query.fieldText("PerMemo"), "");
    EXPECT_EQ(query.field("PrjID").toInt(), 0);
    EXPECT_THROW(query.field("NoSuchField"), DbError);

    const RowSet& data = query.data();
    EXPECT_EQ(data.fields[data.indexOf("PrjID")].type, FieldType::Integer);
    EXPECT_EQ(data.fields[data.indexOf("PerName")].type, FieldType::String);
    query.next();
    EXPECT_TRUE(query.eof());
    EXPECT_THROW(query.field("PerUUID"), DbError);
}

// Rows read as Qt's own driver reads them: every storage class in columns of every declared
// type, with the same value types (an integer as qint64, an empty text empty and not null), on
// SQLite run on its own handle. Only texts Qt spoils may differ: U+FFFE and U+FFFF on
// SQLite, a leading U+FEFF on both; they read back exactly, written as quoted text or bound.
TEST_F(DialectTest, RowsReadAsTheDriverReadsThemButEveryCharacterExact) {
    const bool sqlite = store_->dialect() == Dialect::SQLite;
    execute(sqlite ? "CREATE TABLE t (k integer, a integer, b text, c real, d blob, e varchar(9), "
                     "f, g numeric, h boolean)"
                   : "CREATE TABLE t (k integer, a bigint, b text, c double precision, d bytea, "
                     "e varchar(9), f text, g numeric, h boolean)");
    const QStringList values = sqlite ? QStringList{"NULL",    "0",       "-9223372036854775808",
                                                    "2.5",     "'12'",    "''",
                                                    "' '",     "'张三😀'", "X''",
                                                    "X'00FF'", "'1e3'",   "'it''s'"}
                                      : QStringList{"NULL"};
    int k = 0;
    for (const QString& value : values)
        execute(QString("INSERT INTO t VALUES (%1, %2, %2, %2, %2, %2, %2, %2, %2)")
                    .arg(k++)
                    .arg(value));
    if (!sqlite)
        execute("INSERT INTO t VALUES (1, 42, '', 2.5, '\\x00ff', '张三😀', ' ', 12.5, true)");

    const QString statements[] = {
        "SELECT * FROM t ORDER BY k",
        "SELECT k + 1, b || 'x' AS \"q\"\"uoted\", NULL AS n, 2.5 AS r, e FROM t ORDER BY k",
        "SELECT * FROM t WHERE k < 0",
        "SELECT NULL AS n, k FROM t WHERE k < 0",
    };
    for (const QString& sql : statements) {
        SCOPED_TRACE(sql.toStdString());
        const RowSet ours = select(sql);
        QSqlQuery qt(store_->database());
        ASSERT_TRUE(qt.exec(sql));
        const QSqlRecord record = qt.record();
        ASSERT_EQ(ours.fields.size(), record.count());
        for (int i = 0; i < record.count(); ++i) {
            EXPECT_EQ(ours.fields[i].name, record.fieldName(i));
            EXPECT_EQ(ours.fields[i].type, fieldTypeOf(record.field(i).metaType()));
        }
        qsizetype r = 0;
        for (; qt.next(); ++r) {
            ASSERT_LT(r, ours.rows.size());
            for (int i = 0; i < record.count(); ++i) {
                SCOPED_TRACE(QString("row %1, column %2").arg(r).arg(i).toStdString());
                const QVariant expected = qt.isNull(i) ? QVariant() : qt.value(i);
                const QVariant& got = ours.rows[r][i];
                EXPECT_EQ(got.metaType(), expected.metaType());
                EXPECT_EQ(got, expected);
                if (expected.metaType() == QMetaType::fromType<QString>()) {
                    EXPECT_EQ(got.toString().isNull(), expected.toString().isNull());
                }
            }
        }
        EXPECT_EQ(r, ours.rows.size());

        // The same rows read as texts straight from the statement.
        const TextRows texts = readTextRows(store_.get(), sql);
        const TextRows reference = TextRows::of(ours);
        ASSERT_EQ(texts.fields(), ours.fields);
        ASSERT_EQ(texts.size(), ours.rows.size());
        for (qsizetype row = 0; row < texts.size(); ++row) {
            for (int i = 0; i < int(ours.fields.size()); ++i) {
                EXPECT_EQ(texts.isNull(row, i), reference.isNull(row, i)) << row << ' ' << i;
                EXPECT_EQ(texts.text(row, i), reference.text(row, i)) << row << ' ' << i;
                EXPECT_EQ(texts.text(row, i).isNull(), reference.text(row, i).isNull());
            }
        }
    }

    const QString spoiled[] = {QString(QChar(0xFFFE)) + "x", "y" + QString(QChar(0xFFFF)),
                               QStringLiteral("\uFEFF\uFEFFBOM")};
    PreparedStatement insert(store_.get(), "INSERT INTO CV_DeptInfo VALUES (?, 'x', NULL)");
    for (const QString& text : spoiled) {
        execute("DELETE FROM CV_DeptInfo");
        insert.execute({text});
        execute("INSERT INTO CV_DeptInfo VALUES ('q' || " + sqlQuote(text) + ", 'x', NULL)");
        const QString found = "SELECT DeptID FROM CV_DeptInfo WHERE DeptID = " + sqlQuote(text);
        EXPECT_EQ(column(select(found), "DeptID"), QStringList{text});
        EXPECT_EQ(
            column(select("SELECT DeptID FROM CV_DeptInfo WHERE DeptID = 'q' || " + sqlQuote(text)),
                   "DeptID"),
            QStringList{"q" + text});
    }
}

TEST_F(DialectTest, QuotedValuesStayValues) {
    const QStringList hostile{"O'Brien", "'); DROP TABLE CV_PersonInfo; --", "''", "\\'", "\\",
                              "名'字"};
    // A server whose sessions read backslashes in quoted text as escapes by default must not
    // change what a quoted value means either.
    QStringList targets{fresh_->target()};
    if (store_->dialect() == Dialect::PostgreSQL)
        targets << fresh_->target() + "%20-c%20standard_conforming_strings%3Doff";
    for (const QString& target : targets) {
        store_ = Connection::open(target);
        execute("DELETE FROM CV_PersonInfo");
        for (const QString& value : hostile) {
            execute("INSERT INTO CV_PersonInfo (PerUUID, PerName) VALUES (" +
                    sqlQuote(value + "#") + ", " + sqlQuote(value) + ")");
        }
        for (const QString& value : hostile) {
            const RowSet rows =
                select("SELECT PerUUID FROM CV_PersonInfo WHERE PerName=" + sqlQuote(value));
            EXPECT_EQ(column(rows, "PerUUID"), QStringList{value + "#"}) << value.toStdString();
        }
        EXPECT_EQ(select("SELECT PerUUID FROM CV_PersonInfo").rows.size(), hostile.size());
    }
}

// A role that may read the store but not create in its schema (the rule for the public
// schema since PostgreSQL 15) still connects and reads; only the statements that need Len,
// which it could not create, are refused.
TEST_F(DialectTest, ARoleThatMayNotCreateLenStillReads) {
    if (store_->dialect() != Dialect::PostgreSQL) GTEST_SKIP() << "a server's roles";
    execute("INSERT INTO CV_DeptInfo VALUES ('0001','A','')");
    const QString schema = select("SELECT current_schema()").rows[0][0].toString();
    const QString role = "reader_" + schema;
    execute("DROP FUNCTION len(text)");
    execute("CREATE ROLE " + role + " LOGIN");
    execute("GRANT USAGE ON SCHEMA " + schema + " TO " + role);
    execute("GRANT SELECT ON ALL TABLES IN SCHEMA " + schema + " TO " + role);
    {
        QString target = fresh_->target();
        target.replace("://postgres@", "://" + role + "@");
        auto reader = Connection::open(target);
        EXPECT_TRUE(reader->connected());
        Query query(reader.get());
        query.setCommandText("Select Top 1 DeptName From CV_DeptInfo Where DeptID='0001'");
        query.open();
        EXPECT_EQ(query.fieldText("DeptName"), "A");
        query.setCommandText("SELECT DeptID FROM CV_DeptInfo WHERE Len(DeptID)='4'");
        EXPECT_THROW(query.open(), DbError);
    }
    execute("DROP OWNED BY " + role);
    execute("DROP ROLE " + role);
}

TEST_F(DialectTest, FailuresNameTheirCause) {
    try {
        select("SELECT nothing FROM CV_Missing");
        FAIL() << "a refused statement must throw";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("CV_Missing"), std::string::npos) << e.what();
    }
    Command command(store_.get());
    command.setCommandText("INSERT INTO CV_DeptInfo (DeptID) VALUES ('1'), ('1')");
    EXPECT_THROW(command.execute(), DbError);
    EXPECT_THROW(Query().open(), DbError);
    if (store_->dialect() == Dialect::SQLite) {
        // SQLite runs one statement of a text; one holding more is refused whole, as Qt does.
        for (const char* refused :
             {"INSERT INTO CV_DeptInfo (DeptID) VALUES ('2'); DELETE X", "", "   "}) {
            command.setCommandText(refused);
            EXPECT_THROW(command.execute(), DbError) << refused;
        }
        EXPECT_THROW(select("SELECT 1; SELECT 2"), DbError);
        EXPECT_THROW(PreparedStatement(store_.get(), "SELECT ?; SELECT 2"), DbError);
        EXPECT_TRUE(select("SELECT * FROM CV_DeptInfo").rows.isEmpty());
    }

    EXPECT_THROW(Connection::open(path("missing/folder/store.db")), DbError);
    // Addresses that cannot be used fail without showing the password: nothing listens on
    // port 1, and a parameter value holding ';' or a key that is not a name cannot be passed.
    for (const char* address : {"postgresql://user:secret@127.0.0.1:1/store",
                                "postgresql://user:secret@127.0.0.1:1/store?options=-c%3B",
                                "postgresql://user:secret@127.0.0.1:1/store?a-b=1",
                                "postgresql://user:secret@127.0.0.1:1/store?nosuchkey=1"}) {
        try {
            Connection::open(address);
            ADD_FAILURE() << address << " opened";
        } catch (const DbError& e) {
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace cv::test
