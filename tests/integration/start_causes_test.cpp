// A failed start on the real server: its cause in the replies and in a later
// status, and each cause's way out through server-cgi (or settings-cgi's
// "set" for a port). Each case makes its cause in the sandbox's own files
// and puts them back.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cgi_client.h"
#include "conf_file.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "mysqld_error_log_rotation.h"
#include "mysqld_pitr.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const char szAdmin[] = "causes-admin";
const std::string strTestCnf = Sandbox_Pkg("data/conf/conf.d/zz_causes_test.cnf");
const std::string strIbdata = Sandbox_Pkg("mysql/ibdata1");
const std::string strIbdataKept = Sandbox_Root() + "/ibdata1.kept";
const std::string strSmallFs = Sandbox_Root() + "/var/tmp/causes-small-fs";
const std::string strLogPath = Sandbox_Root() + "/var/log/mariadb.err";
const std::string strLinkCnf = Sandbox_Pkg("data/conf/conf.d/zz_causes_link.cnf");
const std::string strOutsideConf = Sandbox_Root() + "/var/tmp/causes-outside-conf";
const std::string strCommentRecord = MARIADB_CONF_DIR "/commented_out_option";
// A misspelt option on line 3, a file without a final newline, and lines
// the server reads as they are: the remedy may change line 3 alone.
const std::string strMisspelt = "[mysqld]\n# a typing error\n  innodb_bufer_pool_size = 1G \r\n\nmax_connections=50";
const std::string strCommented = "[mysqld]\n# a typing error\n#   innodb_bufer_pool_size = 1G \r\n\nmax_connections=50";

using Json = std::unique_ptr<json_object, decltype(&json_object_put)>;

Json Parse(const std::string& strReply) { return Json(json_tokener_parse(strReply.c_str()), json_object_put); }

// The member at a dotted path ("cause.facts.port") as text; "<absent>".
std::string At(const Json& ptj, const std::string& strPath) {
    json_object* ptjAt = ptj.get();
    size_t iPos = 0;
    while (ptjAt) {
        size_t iDot = strPath.find('.', iPos);
        std::string strKey = strPath.substr(iPos, iDot == std::string::npos ? std::string::npos : iDot - iPos);
        json_object* ptjNext = nullptr;
        if (!json_object_is_type(ptjAt, json_type_object) || !json_object_object_get_ex(ptjAt, strKey.c_str(), &ptjNext))
            return "<absent>";
        ptjAt = ptjNext;
        if (iDot == std::string::npos) break;
        iPos = iDot + 1;
    }
    if (!ptjAt) return "<absent>";
    if (json_object_is_type(ptjAt, json_type_string)) return json_object_get_string(ptjAt);
    return json_object_to_json_string_ext(ptjAt, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

// One query's first row as "a,b"; "<error N>" when it fails.
std::string Query_Row(int iPort, const char* pszQuery) {
    MYSQL* pConn = mysql_init(nullptr);
    std::string strRow;
    if (!mysql_real_connect(pConn, "127.0.0.1", "root", MARIADB_INITIAL_ROOT_PASSWORD, nullptr,
                            static_cast<unsigned>(iPort), nullptr, 0) ||
        mysql_query(pConn, pszQuery) != 0) {
        strRow = "<error " + std::to_string(mysql_errno(pConn)) + ">";
    } else if (MYSQL_RES* pRes = mysql_store_result(pConn)) {
        if (MYSQL_ROW ryRow = mysql_fetch_row(pRes))
            for (unsigned i = 0; i < mysql_num_fields(pRes); ++i)
                strRow += (i ? "," : "") + std::string(ryRow[i] ? ryRow[i] : "NULL");
        mysql_free_result(pRes);
    }
    mysql_close(pConn);
    return strRow;
}

class StartCauses : public ::testing::Test {
protected:
    void SetUp() override {
        m_iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare_With_Database(m_iPort));
        m_strSid = New_Session(szAdmin, {"--admin"});
    }
    void TearDown() override {
        Sandbox_Stop_Server();
        Run_Program({"/usr/bin/chattr", "-i", strIbdata});
        if (access(strIbdataKept.c_str(), F_OK) == 0) rename(strIbdataKept.c_str(), strIbdata.c_str());
        unlink(strTestCnf.c_str());
        unlink(strLinkCnf.c_str());
        unlink(strCommentRecord.c_str());
        Remove_Tree(strOutsideConf);
        if (!m_strDefaultsKept.empty()) Write_File(MARIADB_SERVER_DEFAULTS, m_strDefaultsKept);
        umount2(strSmallFs.c_str(), MNT_DETACH);
        rmdir(strSmallFs.c_str());
        for (const char* pszName : {"/mysql-bin.000001", "/mysql-bin.000002", "/mysql-bin.index"})
            unlink((std::string(MARIADB_DATA_DIR) + pszName).c_str());
        unlink(MARIADB_RECOVERY_CNF);
        // Rotated logs would lengthen every later test's "log".
        for (const char* pszSuffix : {".1", ".2.gz", ".3.gz"})
            unlink((Sandbox_Root() + "/var/log/mariadb.err" + pszSuffix).c_str());
        Set_Conf_File_String_Value(MARIADB_SERVER_CNF, "mysqld", "innodb_buffer_pool_size", nullptr);
        Run_Program({Bin_Path("platformctl"), "port-del", MARIADB_PORT_OWNER});
        Remove_Test_Log_Entries(szAdmin);
    }

    Json Act(const char* pszAct, const Form& ryMore = {}, const char* pszProgram = "server-cgi") {
        Form ryForm = {{"act", pszAct}};
        ryForm.insert(ryForm.end(), ryMore.begin(), ryMore.end());
        std::string strAct = pszAct;
        bool bRead = strAct == "status" || strAct == "log";
        std::string strReply = Run_Cgi(CgiRequest{pszProgram, m_strSid, bRead ? "GET" : "POST", ryForm, {}});
        Json ptj = Parse(strReply);
        EXPECT_TRUE(ptj) << strReply;
        return ptj;
    }
    // A failed start's reply and the status after it both name the cause.
    Json Expect_Failed_Start(const char* pszKey) {
        Json ptjStart = Act("start");
        EXPECT_EQ(At(ptjStart, "success"), "false");
        EXPECT_EQ(At(ptjStart, "cause.key"), pszKey) << At(ptjStart, "cause");
        EXPECT_NE(At(ptjStart, "reason"), "<absent>");
        Json ptjStatus = Act("status");
        EXPECT_EQ(At(ptjStatus, "running"), "0");
        EXPECT_EQ(At(ptjStatus, "cause.key"), pszKey);
        return ptjStart;
    }
    void Expect_Running_Without_Cause(const Json& ptjReply) {
        EXPECT_EQ(At(ptjReply, "success"), "true") << json_object_to_json_string(ptjReply.get());
        Json ptjStatus = Act("status");
        EXPECT_EQ(At(ptjStatus, "running"), "1");
        EXPECT_EQ(At(ptjStatus, "cause"), "<absent>");
    }

    int m_iPort = 0;
    std::string m_strSid;
    std::string m_strDefaultsKept;  // the defaults file as it was, when a case changed it
};

// A listener on the port: the page suggests a free port, and "set" with it
// starts the server.
TEST_F(StartCauses, PortInUseSuggestsAPortThatStarts) {
    int fd = Listen_On("127.0.0.1", m_iPort);
    ASSERT_GE(fd, 0);
    Json ptjStart = Expect_Failed_Start("port_in_use");
    EXPECT_EQ(At(ptjStart, "cause.facts.port"), std::to_string(m_iPort));
    EXPECT_EQ(At(ptjStart, "cause.remedies"), "[\"choose_port\"]");
    std::string strSuggested = At(ptjStart, "cause.facts.suggested_port");
    ASSERT_NE(strSuggested, "<absent>");
    EXPECT_NE(strSuggested, std::to_string(m_iPort));
    Json ptjSet = Act("set", {{"enable", "1"}, {"port", strSuggested}, {"remote_access", "0"}}, "settings-cgi");
    Expect_Running_Without_Cause(ptjSet);
    close(fd);
}

// A misspelt option: its name, file and line; remedies of other causes are
// refused; once the line is gone the start succeeds, and the old lines
// never name a cause again.
TEST_F(StartCauses, MisspeltOptionNamesFileAndLine) {
    Write_File(strTestCnf, "[mysqld]\n# a typing error\ninnodb_bufer_pool_size = 1G\n");
    Json ptjStart = Expect_Failed_Start("bad_option");
    EXPECT_EQ(At(ptjStart, "cause.facts.option"), "innodb_bufer_pool_size");
    EXPECT_EQ(At(ptjStart, "cause.facts.file"), strTestCnf);
    EXPECT_EQ(At(ptjStart, "cause.facts.line"), "3");
    for (const char* pszRemedy : {"remove_logs", "lower_buffer_pool", "repair_permissions"})
        EXPECT_EQ(At(Act(pszRemedy), "error_code"), "5420") << pszRemedy;
    EXPECT_EQ(At(Act("recover", {{"level", "1"}}), "error_code"), "5420");
    EXPECT_EQ(At(Act("leave_recovery"), "error_code"), "5422");
    // "set" keeps its fixed members and adds the same cause.
    Json ptjSet = Act("set", {{"enable", "1"}, {"port", std::to_string(m_iPort)}, {"remote_access", "0"}}, "settings-cgi");
    EXPECT_EQ(At(ptjSet, "success"), "false");
    EXPECT_NE(At(ptjSet, "error_msg"), "<absent>");
    EXPECT_NE(At(ptjSet, "reason").find("innodb_bufer_pool_size"), std::string::npos);
    EXPECT_EQ(At(ptjSet, "cause.key"), "bad_option");
    // A start that fails before it spawns a server (its data folder cannot
    // be settled) tells no cause: the misspelt option's was an earlier
    // start's.
    ASSERT_EQ(rename(MARIADB_DATA_DIR, MARIADB_DATA_DIR ".aside"), 0);
    Write_File(MARIADB_DATA_DIR, "not a folder");
    Json ptjUnsettled = Act("start");
    Json ptjUnsettledStatus = Act("status");
    remove(MARIADB_DATA_DIR);
    ASSERT_EQ(rename(MARIADB_DATA_DIR ".aside", MARIADB_DATA_DIR), 0);
    EXPECT_EQ(At(ptjUnsettled, "success"), "false");
    EXPECT_EQ(At(ptjUnsettled, "cause"), "<absent>");
    EXPECT_EQ(At(ptjUnsettledStatus, "cause"), "<absent>");
    unlink(strTestCnf.c_str());
    Expect_Running_Without_Cause(Act("start"));
    EXPECT_EQ(At(Act("stop"), "success"), "true");
    EXPECT_EQ(At(Act("status"), "cause"), "<absent>");
}

std::string Mode_Of(const std::string& strPath) {
    struct stat tStat;
    return stat(strPath.c_str(), &tStat) == 0 ? std::to_string(tStat.st_mode & 07777) : "<missing>";
}

std::vector<std::string> Event_Texts_After(long long iLastId) {
    std::vector<std::string> ryTexts;
    for (const Event& tEvent : Events_After(iLastId)) ryTexts.push_back(tEvent.strText);
    return ryTexts;
}

bool Has_Text(const std::vector<std::string>& ryTexts, const std::string& strPart) {
    for (const std::string& str : ryTexts)
        if (str.find(strPart) != std::string::npos) return true;
    return false;
}

// The misspelt option's way out: exactly its line commented out (every
// other byte and the file's mode kept), the server started, and the line
// put back from the page; a line changed by hand since is not put back.
TEST_F(StartCauses, MisspeltOptionLineIsCommentedOutAndPutBack) {
    const Form ryLine3 = {{"file", strTestCnf}, {"line", "3"}};
    Write_File(strTestCnf, strMisspelt);
    ASSERT_EQ(chmod(strTestCnf.c_str(), 0640), 0);
    Json ptjStart = Expect_Failed_Start("bad_option");
    EXPECT_EQ(At(ptjStart, "cause.remedies"), "[\"comment_out_option\"]");
    long long iLastEvent = Last_Event_Id();
    Expect_Running_Without_Cause(Act("comment_out_option", ryLine3));
    EXPECT_EQ(Read_File(strTestCnf), strCommented);
    EXPECT_EQ(Mode_Of(strTestCnf), std::to_string(0640));
    EXPECT_EQ(Mode_Of(strCommentRecord), std::to_string(0600));
    Json ptjStatus = Act("status");
    EXPECT_EQ(At(ptjStatus, "commented_out.file"), strTestCnf);
    EXPECT_EQ(At(ptjStatus, "commented_out.line"), "3");
    EXPECT_TRUE(Has_Text(Event_Texts_After(iLastEvent), "Option innodb_bufer_pool_size commented out: " + strTestCnf +
                                                            ", line 3."));

    iLastEvent = Last_Event_Id();
    EXPECT_EQ(At(Act("undo_comment_out"), "success"), "true");
    EXPECT_EQ(Read_File(strTestCnf), strMisspelt);
    EXPECT_EQ(Mode_Of(strTestCnf), std::to_string(0640));
    EXPECT_EQ(At(Act("status"), "commented_out"), "<absent>");
    EXPECT_TRUE(Has_Text(Event_Texts_After(iLastEvent), "Option line put back: " + strTestCnf + ", line 3."));
    EXPECT_EQ(At(Act("undo_comment_out"), "error_code"), "5426");
    EXPECT_EQ(At(Act("stop"), "success"), "true");

    // The line back, the start fails on it again; commented out once more
    // and then changed by hand, it is not put back, and not offered again.
    Expect_Failed_Start("bad_option");
    Expect_Running_Without_Cause(Act("comment_out_option", ryLine3));
    const std::string strByHand = "[mysqld]\n# a typing error\ninnodb_buffer_pool_size = 1G\n\nmax_connections=50";
    Write_File(strTestCnf, strByHand);
    EXPECT_EQ(At(Act("undo_comment_out"), "error_code"), "5425");
    EXPECT_EQ(Read_File(strTestCnf), strByHand);
    EXPECT_EQ(At(Act("status"), "commented_out"), "<absent>");
}

// What "comment_out_option" and "undo_comment_out" refuse, each with the
// option file as it was and no record left: the reply's code for each.
TEST_F(StartCauses, CommentOutRefusals) {
    const std::string strOutsideCnf = strOutsideConf + "/outside.cnf";
    const std::string strViewer = New_Session(std::string(szAdmin) + "-viewer");
    struct Case {
        const char* pszName;
        std::function<std::string()> fnSetUp;  // the file that must stay as it is
        const char* pszAct;
        Form ryForm;  // beside the act: the file and line the page showed
        const char* pszMethod;
        bool bViewer;
        const char* pszCode;
    };
    const Form ryLine3 = {{"file", strTestCnf}, {"line", "3"}};
    // The misspelt option's failed start, as the page showed it.
    auto fnMisspelt = [&] {
        Write_File(strTestCnf, strMisspelt);
        Expect_Failed_Start("bad_option");
        return strTestCnf;
    };
    // A line commented out by hand: nothing a remedy recorded.
    auto fnCommented = [&] {
        Write_File(strTestCnf, strCommented);
        return strTestCnf;
    };
    const std::vector<Case> ryCases = {
        {"another cause current",
         [&] {
             Write_File(strTestCnf, "[mysqld]\nmax_connections=50\n");
             int fd = Listen_On("127.0.0.1", m_iPort);
             Expect_Failed_Start("port_in_use");
             close(fd);
             return strTestCnf;
         },
         "comment_out_option", ryLine3, "POST", false, "5420"},
        {"a line that no longer holds the option",
         [&] {
             Write_File(strTestCnf, strMisspelt);
             Expect_Failed_Start("bad_option");
             // The page showed line 3; the option stands on line 5 now.
             Write_File(strTestCnf, "[mysqld]\n# a typing error fixed by hand\n\n" + strMisspelt.substr(9));
             return strTestCnf;
         },
         "comment_out_option", ryLine3, "POST", false, "5424"},
        {"a file outside the package's option files",
         [&] {
             mkdir(strOutsideConf.c_str(), 0755);
             Write_File(strOutsideCnf, strMisspelt);
             m_strDefaultsKept = Read_File(MARIADB_SERVER_DEFAULTS);
             Write_File(MARIADB_SERVER_DEFAULTS, m_strDefaultsKept + "!includedir " + strOutsideConf + "\n");
             Json ptjStart = Expect_Failed_Start("bad_option");
             EXPECT_EQ(At(ptjStart, "cause.facts.file"), strOutsideCnf);
             EXPECT_EQ(At(ptjStart, "cause.remedies"), "[]");
             return strOutsideCnf;
         },
         "comment_out_option", {{"file", strOutsideCnf}, {"line", "3"}}, "POST", false, "5423"},
        {"a link in conf.d",
         [&] {
             mkdir(strOutsideConf.c_str(), 0755);
             Write_File(strOutsideCnf, strMisspelt);
             EXPECT_EQ(symlink(strOutsideCnf.c_str(), strLinkCnf.c_str()), 0);
             Json ptjStart = Expect_Failed_Start("bad_option");
             EXPECT_EQ(At(ptjStart, "cause.facts.file"), strLinkCnf);
             return strOutsideCnf;
         },
         "comment_out_option", {{"file", strLinkCnf}, {"line", "3"}}, "POST", false, "5423"},
        {"a viewer",
         fnMisspelt,
         "comment_out_option", ryLine3, "POST", true, "5053"},
        {"a GET",
         fnMisspelt,
         "comment_out_option", ryLine3, "GET", false, "5000"},
        {"no line to put back", fnCommented, "undo_comment_out", {}, "POST", false, "5426"},
        {"a viewer's undo", fnCommented, "undo_comment_out", {}, "POST", true, "5053"},
        {"an undo by GET", fnCommented, "undo_comment_out", {}, "GET", false, "5000"},
    };
    for (const Case& c : ryCases) {
        SCOPED_TRACE(c.pszName);
        std::string strFile = c.fnSetUp();
        std::string strBefore = Read_File(strFile);
        Form ryForm = {{"act", c.pszAct}};
        ryForm.insert(ryForm.end(), c.ryForm.begin(), c.ryForm.end());
        std::string strReply = Run_Cgi(CgiRequest{"server-cgi", c.bViewer ? strViewer : m_strSid, c.pszMethod, ryForm, {}});
        EXPECT_EQ(At(Parse(strReply), "error_code"), c.pszCode) << strReply;
        EXPECT_EQ(Read_File(strFile), strBefore);
        EXPECT_EQ(access(strCommentRecord.c_str(), F_OK), -1);
        // Each case starts from a package without its files.
        unlink(strTestCnf.c_str());
        unlink(strLinkCnf.c_str());
        Remove_Tree(strOutsideConf);
        if (!m_strDefaultsKept.empty()) Write_File(MARIADB_SERVER_DEFAULTS, m_strDefaultsKept);
        m_strDefaultsKept.clear();
    }
}

// A buffer pool larger than the memory limit of the process that starts the
// server: the limit, the size asked for, and a size that fits.
TEST_F(StartCauses, BufferPoolAboveTheMemoryLimitIsLowered) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space for its shadow
    // memory, so no program of a sanitizer build starts under this limit.
    GTEST_SKIP() << "an address-space limit leaves no room for AddressSanitizer";
#endif
    ASSERT_EQ(Set_Conf_File_String_Value(MARIADB_SERVER_CNF, "mysqld", "innodb_buffer_pool_size", "4G"), 0);
    struct rlimit tOld;
    getrlimit(RLIMIT_AS, &tOld);
    const rlim_t cbLimit = 2000LL << 20;
    struct rlimit tNew = {cbLimit, tOld.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tNew), 0);
    Json ptjStart = Expect_Failed_Start("memory");
    // The status, read by a program without that limit, still tells the
    // memory the failed server had.
    setrlimit(RLIMIT_AS, &tOld);
    EXPECT_EQ(At(Act("status"), "cause.facts.memory_bytes"), std::to_string(cbLimit));
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tNew), 0);
    Json ptjLower = Act("lower_buffer_pool");
    setrlimit(RLIMIT_AS, &tOld);
    EXPECT_EQ(At(ptjStart, "cause.facts.memory_bytes"), std::to_string(cbLimit));
    EXPECT_EQ(At(ptjStart, "cause.facts.buffer_pool_bytes"), std::to_string(4LL << 30));
    EXPECT_EQ(At(ptjStart, "cause.facts.suggested_buffer_pool_bytes"), std::to_string(496LL << 20));
    EXPECT_EQ(At(ptjStart, "cause.remedies"), "[\"lower_buffer_pool\"]");
    EXPECT_EQ(At(ptjLower, "success"), "true") << json_object_to_json_string(ptjLower.get());
    EXPECT_EQ(Conf_Value(MARIADB_SERVER_CNF, "mysqld", "innodb_buffer_pool_size"), "496M");
    EXPECT_EQ(Query_Row(m_iPort, "SELECT @@innodb_buffer_pool_size"), std::to_string(496LL << 20));
}

// A full disk (a small file system the server's temporary tablespace is put
// on): the free space there, the largest files, and the removal of only the
// logs the package may remove: never a data file or the newest binary log.
TEST_F(StartCauses, FullDiskOffersOnlyOldLogsForRemoval) {
    mkdir(strSmallFs.c_str(), 0700);
    if (mount("tmpfs", strSmallFs.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no small file system here";
    Write_File(strTestCnf, "[mysqld]\ninnodb_temp_data_file_path = ../../../../../var/tmp/causes-small-fs/ibtmp1:12M\n");
    const std::string strData = MARIADB_DATA_DIR;
    for (const char* pszName : {"/mysql-bin.000001", "/mysql-bin.000002", "/mysql-bin.index"}) Write_File(strData + pszName, "");
    Write_File(strData + "/mysql-bin.index", "./mysql-bin.000001\n./mysql-bin.000002\n");
    // Large but sparse: they take no room, only show as large.
    ASSERT_EQ(truncate((strData + "/mysql-bin.000001").c_str(), 300LL << 20), 0);
    ASSERT_EQ(truncate((strData + "/mysql-bin.000002").c_str(), 200LL << 20), 0);
    // An old log of the package's own binary log that is not archived: the
    // only record of the changes since the last backup.
    Write_File(strData + "/" MARIADB_BINLOG_BASE ".000000", "");
    ASSERT_EQ(truncate((strData + "/" MARIADB_BINLOG_BASE ".000000").c_str(), 250LL << 20), 0);
    Write_File(strLogPath + ".2.gz", "");
    ASSERT_EQ(truncate((strLogPath + ".2.gz").c_str(), 150LL << 20), 0);

    Json ptjStart = Expect_Failed_Start("disk_full");
    EXPECT_LE(std::stoll(At(ptjStart, "cause.facts.free_bytes")), 1LL << 20);
    std::string strFiles = At(ptjStart, "cause.facts.largest_files");
    // The redo log is as large as the sandbox's option file makes it.
    struct stat tRedo;
    ASSERT_EQ(stat((strData + "/ib_logfile0").c_str(), &tRedo), 0);
    for (const std::string& strExpect :
         {"{\"path\":\"" + strData + "/mysql-bin.000001\",\"bytes\":314572800,\"removable\":true}",
          "{\"path\":\"" + strData + "/mysql-bin.000002\",\"bytes\":209715200,\"removable\":false}",
          "{\"path\":\"" + strData + "/" MARIADB_BINLOG_BASE ".000000\",\"bytes\":262144000,\"removable\":false}",
          "{\"path\":\"" + strLogPath + ".2.gz\",\"bytes\":157286400,\"removable\":true}",
          "{\"path\":\"" + strData + "/ib_logfile0\",\"bytes\":" + std::to_string(tRedo.st_size) +
              ",\"removable\":false}"})
        EXPECT_NE(strFiles.find(strExpect), std::string::npos) << strExpect << " in " << strFiles;
    EXPECT_EQ(At(ptjStart, "cause.remedies"), "[\"remove_logs\"]");

    // The logs go, the rest stays; the small file system is still full, so
    // the start fails again on the same cause.
    Json ptjRemove = Act("remove_logs");
    EXPECT_EQ(At(ptjRemove, "cause.key"), "disk_full");
    EXPECT_EQ(access((strData + "/mysql-bin.000001").c_str(), F_OK), -1);
    EXPECT_EQ(access((strLogPath + ".2.gz").c_str(), F_OK), -1);
    EXPECT_EQ(access((strData + "/mysql-bin.000002").c_str(), F_OK), 0);
    EXPECT_EQ(access((strData + "/" MARIADB_BINLOG_BASE ".000000").c_str(), F_OK), 0) << "an unarchived log stays";
    EXPECT_EQ(Read_File(strData + "/mysql-bin.index"), "./mysql-bin.000002\n");
    for (const char* pszName : {"/ibdata1", "/ib_logfile0", "/mysql/db.frm"})
        EXPECT_EQ(access((strData + pszName).c_str(), F_OK), 0) << pszName;

    // Room again: the start succeeds.
    umount2(strSmallFs.c_str(), MNT_DETACH);
    Expect_Running_Without_Cause(Act("start"));
}

// A data file locked against writers (root included): the server's own
// permission error, and the repair.
TEST_F(StartCauses, LockedDataFileIsRepaired) {
    if (Run_Program({"/usr/bin/chattr", "+i", strIbdata}).iExit != 0) GTEST_SKIP() << "no file flags here";
    Json ptjStart = Expect_Failed_Start("permissions");
    EXPECT_EQ(At(ptjStart, "cause.facts.file"), "./ibdata1");
    Expect_Running_Without_Cause(Act("repair_permissions"));
}

// The repair itself, on entries that root's server would not mind but
// another user's would: wrong owner and modes in the data folder are put
// right (the option files' user owns all; folders 0700, files readable and
// writable by owner and group), a link is left alone and so is what it
// points at outside the data folder.
TEST_F(StartCauses, PermissionRepairSetsOwnerAndModes) {
    const std::string strFolder = Sandbox_Pkg("mysql/perm_db"), strFile = strFolder + "/t.ibd";
    const std::string strOutside = Sandbox_Pkg("outside-file"), strLink = Sandbox_Pkg("mysql/link-out");
    Remove_Tree(strFolder);
    ASSERT_EQ(mkdir(strFolder.c_str(), 0755), 0);
    Write_File(strFile, "x");
    Write_File(strOutside, "y");
    ASSERT_EQ(symlink(strOutside.c_str(), strLink.c_str()), 0);
    const uid_t uidOther = 65534;
    for (const std::string& str : {strFolder, strFile, strOutside}) ASSERT_EQ(chown(str.c_str(), uidOther, uidOther), 0);
    ASSERT_EQ(chmod(strFolder.c_str(), 0), 0);
    ASSERT_EQ(chmod(strFile.c_str(), 0400), 0);
    ASSERT_EQ(chmod(strOutside.c_str(), 0400), 0);

    EXPECT_EQ(Repair_Mysqld_Data_Dir_Permissions(), 0);
    struct Case {
        std::string strPath;
        uid_t uid;
        mode_t mode;
    } ryCases[] = {{MARIADB_DATA_DIR, 0, 0700}, {strFolder, 0, 0700}, {strFile, 0, 0660}, {strOutside, uidOther, 0400}};
    for (const Case& c : ryCases) {
        struct stat tStat;
        ASSERT_EQ(stat(c.strPath.c_str(), &tStat), 0) << c.strPath;
        EXPECT_EQ(tStat.st_uid, c.uid) << c.strPath;
        EXPECT_EQ(tStat.st_gid, c.uid) << c.strPath;
        EXPECT_EQ(tStat.st_mode & 07777, c.mode) << c.strPath;
    }
    unlink(strLink.c_str());
    unlink(strOutside.c_str());
    Remove_Tree(strFolder);
}

// A damaged system tablespace (the sandbox's own, put back afterwards):
// recovery mode, which refuses every change, and the way back.
TEST_F(StartCauses, DamagedDataLeadsToRecoveryModeAndBack) {
    ASSERT_EQ(Run_Program({"/bin/cp", "-p", strIbdata, strIbdataKept}).iExit, 0);
    std::string strData = Read_File(strIbdata);
    ASSERT_GT(strData.size(), 6u * 16384);
    for (size_t i = 5 * 16384 + 100; i < 5 * 16384 + 300; ++i) strData[i] = static_cast<char>(strData[i] ^ 0x5a);
    Write_File(strIbdata, strData);

    Json ptjStart = Expect_Failed_Start("damaged_data");
    EXPECT_EQ(At(ptjStart, "cause.facts.table"), "ibdata1");
    EXPECT_EQ(At(ptjStart, "cause.remedies"), "[\"recover\"]");
    EXPECT_EQ(At(Act("remove_logs"), "error_code"), "5420");
    for (const char* pszLevel : {"0", "4", "6", "x"})
        EXPECT_EQ(At(Act("recover", {{"level", pszLevel}}), "error_code"), "5303") << pszLevel;
    EXPECT_EQ(Check_File(MARIADB_RECOVERY_CNF), 0);

    // Level 1 does not get past a damaged system page; the mode holds, and
    // the failure offers the next level and a normal start.
    Json ptjRecover = Act("recover", {{"level", "1"}});
    EXPECT_EQ(At(ptjRecover, "success"), "false");
    EXPECT_EQ(At(ptjRecover, "cause.key"), "damaged_data");
    EXPECT_EQ(At(ptjRecover, "cause.facts.recovery_level"), "1");
    EXPECT_EQ(At(ptjRecover, "cause.remedies"), "[\"recover\",\"leave_recovery\"]");
    EXPECT_EQ(At(Act("status"), "recovery_level"), "1");
    EXPECT_NE(Read_File(MARIADB_RECOVERY_CNF).find("innodb_force_recovery = 1\n"), std::string::npos);
    Json ptjSet = Act("set", {{"enable", "1"}, {"port", std::to_string(m_iPort)}, {"remote_access", "0"}}, "settings-cgi");
    EXPECT_EQ(At(ptjSet, "error_code"), "5421");
    EXPECT_EQ(At(Act("reset_pw", {}, "settings-cgi"), "error_code"), "5421");
    EXPECT_EQ(At(Act("restore"), "error_code"), "5421");

    // Neither level 2 nor 3, the highest safe one, gets past it: past 3
    // nothing more is offered but the normal start, and the status keeps
    // telling the level that failed with no server running.
    EXPECT_EQ(At(Act("recover", {{"level", "2"}}), "cause.facts.recovery_level"), "2");
    Json ptjLevel3Failed = Act("recover", {{"level", "3"}});
    EXPECT_EQ(At(ptjLevel3Failed, "success"), "false");
    EXPECT_EQ(At(ptjLevel3Failed, "cause.facts.recovery_level"), "3");
    EXPECT_EQ(At(ptjLevel3Failed, "cause.facts.recovery_level_max"), std::to_string(MARIADB_RECOVERY_LEVEL_MAX));
    EXPECT_EQ(At(ptjLevel3Failed, "cause.remedies"), "[\"leave_recovery\"]");
    Json ptjDown = Act("status");
    EXPECT_EQ(At(ptjDown, "running"), "0");
    EXPECT_EQ(At(ptjDown, "recovery_level"), "3");
    EXPECT_EQ(At(ptjDown, "cause.facts.recovery_level"), "3");

    // The export of a server that did not start fails with the tool's own
    // lines; the reply's fixed members are those of the numbered line.
    std::string strExport = Run_Cgi(CgiRequest{"server-cgi", m_strSid, "POST", {{"act", "db_export"}, {"database", "mysql"}}, {}});
    EXPECT_EQ(strExport.rfind("{ \"success\": false, \"error_code\": 5436, \"error_msg\": \"export failed (", 0), 0u)
        << strExport;
    Json ptjExport = Parse(strExport);
    EXPECT_NE(At(ptjExport, "reason"), "<absent>") << strExport;
    EXPECT_NE(At(ptjExport, "reason"), "");

    // A backup put back (here: the kept file), the server runs read-only at
    // level 3; leaving starts it normally.
    ASSERT_EQ(rename(strIbdataKept.c_str(), strIbdata.c_str()), 0);
    Json ptjLevel3 = Act("recover", {{"level", "3"}});
    EXPECT_EQ(At(ptjLevel3, "success"), "true") << json_object_to_json_string(ptjLevel3.get());
    Json ptjStatus = Act("status");
    EXPECT_EQ(At(ptjStatus, "recovery_level"), "3");
    EXPECT_EQ(At(ptjStatus, "running"), "1");
    EXPECT_EQ(Query_Row(m_iPort, "SELECT @@read_only, @@innodb_force_recovery"), "1,3");
    Json ptjLeave = Act("leave_recovery");
    Expect_Running_Without_Cause(ptjLeave);
    EXPECT_EQ(At(Act("status"), "recovery_level"), "0");
    EXPECT_EQ(Check_File(MARIADB_RECOVERY_CNF), 0);
    EXPECT_EQ(Query_Row(m_iPort, "SELECT @@read_only, @@innodb_force_recovery"), "0,0");
}

// A start that outlives its wait (a long crash recovery; here the server
// wrapper says the server has begun and is recovering, then holds it 13 s
// of the 10 s wait) is still starting: the timeout's reply line keeps its
// fixed members and says so, with what the log says the server is doing;
// the server comes up by itself.
TEST_F(StartCauses, AStartThatOutlivesItsWaitIsStillStarting) {
    WrappedProgram tServer(Sandbox_Pkg("data/binary/sbin/mariadbd"),
                           "echo \"0000-00-00  0:00:00 0 [Note] Starting MariaDB (slow) as process $$\"\n"
                           "echo \"0000-00-00  0:00:00 0 [Note] InnoDB: Starting crash recovery from checkpoint "
                           "LSN=46846\"\n"
                           "sleep 13\n");
    std::string strStart = Run_Cgi(CgiRequest{"server-cgi", m_strSid, "POST", {{"act", "start"}}, {}});
    EXPECT_EQ(strStart.rfind("{ \"success\": false, \"error_code\": 5036, \"error_msg\": \"Start MySQL Server "
                             "timeout\", ", 0),
              0u)
        << strStart;
    Json ptjStart = Parse(strStart);
    EXPECT_EQ(At(ptjStart, "starting"), "1") << strStart;
    EXPECT_EQ(At(ptjStart, "recovery_progress"), "InnoDB: Starting crash recovery from checkpoint LSN=46846");
    EXPECT_EQ(At(ptjStart, "cause"), "<absent>");
    Json ptjStatus = Act("status");
    EXPECT_EQ(At(ptjStatus, "starting"), "1");
    EXPECT_EQ(At(ptjStatus, "cause"), "<absent>");
    // The wrapper runs the real server once its sleep is over: it stays
    // until then.
    EXPECT_EQ(Wait_For_Mysqld_Clients(3 * MARIADB_WAIT_MS), 0) << "the start went on and the server came up";
    tServer.Restore();
    EXPECT_EQ(At(Act("status"), "running"), "1");
}

// A run cut off between the steps of entering or leaving (the server stopped,
// the option file written or removed, no start yet): the status tells the
// mode the next start will have, a start takes it, and leaving ends it.
TEST_F(StartCauses, CutOffRecoveryStepsLeaveAConsistentState) {
    ASSERT_EQ(Write_Mysqld_Recovery_Option(2), 0);
    Json ptjStatus = Act("status");
    EXPECT_EQ(At(ptjStatus, "recovery_level"), "2");
    EXPECT_EQ(At(ptjStatus, "running"), "0");
    EXPECT_EQ(At(Act("start"), "success"), "true");
    EXPECT_EQ(Query_Row(m_iPort, "SELECT @@read_only, @@innodb_force_recovery"), "1,2");
    EXPECT_EQ(At(Act("restart"), "success"), "true");
    EXPECT_EQ(At(Act("status"), "recovery_level"), "2");
    Expect_Running_Without_Cause(Act("leave_recovery"));
    EXPECT_EQ(Query_Row(m_iPort, "SELECT @@read_only, @@innodb_force_recovery"), "0,0");
    EXPECT_EQ(Write_Mysqld_Recovery_Option(4), RC_INVALID);
    EXPECT_EQ(Get_Mysqld_Recovery_Level(), 0);
}

std::string Gunzip(const std::string& strPath) {
    std::string strText;
    gzFile ptGz = gzopen(strPath.c_str(), "rb");
    if (!ptGz) return "<unreadable>";
    char szBuf[65536];
    for (int cb; (cb = gzread(ptGz, szBuf, sizeof szBuf)) > 0;) strText.append(szBuf, static_cast<size_t>(cb));
    gzclose(ptGz);
    return strText;
}

// Past its size the log is put aside at a start, and by the tool's reload
// while the server runs (the server opens a new one on its flush); older
// ones are kept compressed; "log" reads across into the newest rotated one.
TEST_F(StartCauses, ErrorLogRotatesAndLogReadsAcross) {
    const std::string strLog = Sandbox_Root() + "/var/log/mariadb.err";
    for (const char* pszSuffix : {".1", ".2.gz", ".3.gz"}) unlink((strLog + pszSuffix).c_str());
    std::string strFiller;
    for (int i = 0; strFiller.size() < static_cast<size_t>(MARIADB_ERROR_LOG_ROTATE_BYTES); ++i)
        strFiller += "2026-12-17  0:00:00 0 [Note] filler line " + std::to_string(i) + "\n";
    Write_File(strLog, Read_File(strLog) + strFiller);
    std::string strFirst = Read_File(strLog);

    EXPECT_EQ(At(Act("start"), "success"), "true");
    EXPECT_EQ(Read_File(strLog + ".1"), strFirst);
    std::string strNew = Read_File(strLog);
    EXPECT_LT(strNew.size(), 64u * 1024);
    EXPECT_EQ(strNew.find("filler"), std::string::npos);

    // More lines than the new log holds reach back into the rotated one.
    Json ptjLog = Act("log", {{"lines", "500"}});
    std::string strLines = At(ptjLog, "lines");
    EXPECT_NE(strLines.find("filler line"), std::string::npos);
    EXPECT_NE(strLines.find("ready for connections"), std::string::npos);
    EXPECT_LT(strLines.find("filler line"), strLines.find("ready for connections"));

    // The running server's log: the reload rotates it, and the server
    // writes its flush into a new file.
    Write_File(strLog, Read_File(strLog) + strFiller);
    std::string strSecond = Read_File(strLog);
    EXPECT_EQ(Run_Program({Bin_Path("kelvane-mysql-server-util"), "reload"}).iExit, 0);
    EXPECT_EQ(Gunzip(strLog + ".2.gz"), strFirst);
    EXPECT_EQ(Read_File(strLog + ".1").compare(0, strSecond.size(), strSecond), 0);
    EXPECT_EQ(Check_File(strLog.c_str()), 1);
    EXPECT_EQ(At(Act("status"), "running"), "1");
}

}  // namespace

namespace {

// The scheduler's log tool: below the size nothing is touched and the
// running server is not signalled (a signal makes it write a status block);
// past it the log is put aside and the same server writes on into a new
// one; anything else gets the usage text.
TEST_F(StartCauses, LogToolRotatesOnlyPastTheSize) {
    const std::string strLog = Sandbox_Root() + "/var/log/mariadb.err";
    const std::string strTool = Bin_Path("kelvane-mysql-log-util");
    for (const char* pszSuffix : {".1", ".2.gz", ".3.gz"}) unlink((strLog + pszSuffix).c_str());
    ASSERT_EQ(At(Act("start"), "success"), "true");
    pid_t pidServer = Sandbox_Server_Pid();
    std::string strBefore = Read_File(strLog);
    RunResult tRun = Run_Program({strTool, "rotate"});
    EXPECT_EQ(tRun.iExit, 0) << tRun.strErr;
    EXPECT_EQ(tRun.strOut, "not-due\n");
    usleep(300000);
    EXPECT_EQ(Read_File(strLog), strBefore) << "nothing was written: the server was not signalled";
    EXPECT_EQ(Check_File((strLog + ".1").c_str()), 0);

    std::string strFiller;
    for (int i = 0; strFiller.size() < static_cast<size_t>(MARIADB_ERROR_LOG_ROTATE_BYTES); ++i)
        strFiller += "2026-12-18  0:00:00 0 [Note] filler line " + std::to_string(i) + "\n";
    Write_File(strLog, strBefore + strFiller);
    tRun = Run_Program({strTool, "rotate"});
    EXPECT_EQ(tRun.iExit, 0) << tRun.strErr;
    EXPECT_EQ(tRun.strOut, "rotated\n");
    EXPECT_EQ(Read_File(strLog + ".1").compare(0, strBefore.size() + strFiller.size(), strBefore + strFiller), 0);
    EXPECT_EQ(Check_File(strLog.c_str()), 1) << "the server opened a new log";
    EXPECT_EQ(Read_File(strLog).find("filler"), std::string::npos);
    EXPECT_EQ(Sandbox_Server_Pid(), pidServer);
    EXPECT_EQ(At(Act("status"), "running"), "1");

    for (const std::vector<std::string>& ryArgs : std::vector<std::vector<std::string>>{{}, {"Rotate"}, {"now"}}) {
        std::vector<std::string> ryArgv = {strTool};
        ryArgv.insert(ryArgv.end(), ryArgs.begin(), ryArgs.end());
        tRun = Run_Program(ryArgv);
        EXPECT_EQ(tRun.iExit, 2);
        EXPECT_EQ(tRun.strErr, "usage: kelvane-mysql-log-util rotate\n");
        EXPECT_EQ(tRun.strOut, "");
    }
}

}  // namespace
