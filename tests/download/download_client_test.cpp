// The download client against in-process HTTP servers that misbehave in one
// way each, and the configuration tables read from "downit5.cfg".
#include "download/download_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <errno.h>
#include <thread>

#include "base/run_log.h"
#include "base/text_encoding.h"
#include "common/shared_state.h"
#include "download/archive_unpack.h"
#include "download/download_config.h"
#include "download/download_test_support.h"
#include "samplegen.h"
#include "support/temp_dir.h"

namespace marbloom::test {
namespace {

constexpr int kDay = 20220505;
constexpr const char* kAuthorization = "Basic QlJJTVNUT05FWDUyOk1BUkxJTjM5";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string RandomBody(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
  return body;
}

void WriteConfig(const DataLayout& layout, const std::string& text) {
  const std::string gbk = Utf8ToGbk(text);
  WriteFileBytes(layout.DownloadConfigFile(), std::vector<uint8_t>(gbk.begin(), gbk.end()));
}

struct FaultCase {
  const char* name;
  const char* base;  // {port}: the fault server, {refused}: a port nobody listens on
  const char* path;  // PATH11 of the configuration
  bool cancelFirst;
  int calls;
  int result;
  bool missing;
  std::string status;             // {url}: the archive's URL
  std::vector<std::string> log;   // per call; {zip}: the local archive, "*": any one line
  bool fileLeft;
  std::vector<std::string> seen;  // status lines that must have appeared
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const std::string kConnecting = kConnectingMessage;

const FaultCase kCases[] = {
    {"archive", "http://127.0.0.1:{port}/", "ok/", false, 1, 1, false, "下载成功!",
     {kConnecting, "准备解压文件 {zip} ", "下载成功!"}, true, {}},
    {"credentials_checked", "http://127.0.0.1:{port}/", "auth/", false, 1, 1, false, "下载成功!",
     {kConnecting, "准备解压文件 {zip} ", "下载成功!"}, true, {}},
    {"body_longer_than_length", "http://127.0.0.1:{port}/", "long/", false, 1, 1, false, "下载成功!",
     {kConnecting, "准备解压文件 {zip} ", "下载成功!"}, true, {}},
    {"not_a_zip_kept_with_progress", "http://127.0.0.1:{port}/", "random/", false, 1, -1, false,
     "解压失败，请检查Zip文件!", {kConnecting, "准备解压文件 {zip} ", "*", "解压失败，请检查Zip文件!"}, true,
     {"20220505.zip有40K字节，已下载10K字节.", "20220505.zip有40K字节，已下载40K字节."}},
    {"not_found", "http://127.0.0.1:{port}/", "missing/", false, 1, -2, true, "{url}不存在!",
     {kConnecting, "{url}不存在!"}, false, {}},
    {"server_error", "http://127.0.0.1:{port}/", "error/", false, 1, -2, false, kConnecting, {kConnecting}, false, {}},
    {"unauthorized", "http://127.0.0.1:{port}/", "deny/", false, 1, -2, false, kConnecting, {kConnecting}, false, {}},
    {"zero_length", "http://127.0.0.1:{port}/", "zero/", false, 1, -1, true, kEmptyLengthMessage,
     {kConnecting, kEmptyLengthMessage}, false, {}},
    {"no_length", "http://127.0.0.1:{port}/", "chunked/", false, 1, -1, true, kEmptyLengthMessage,
     {kConnecting, kEmptyLengthMessage}, false, {}},
    {"html_page", "http://127.0.0.1:{port}/", "html/", false, 1, -1, true, kHtmlPageMessage,
     {kConnecting, kHtmlPageMessage}, false, {}},
    {"short_body", "http://127.0.0.1:{port}/", "short/", false, 1, -2, false, kTransferErrorMessage,
     {kConnecting, kTransferErrorMessage}, false, {}},
    {"dropped_mid_body", "http://127.0.0.1:{port}/", "drop/", false, 1, -2, false, kTransferErrorMessage,
     {kConnecting, kTransferErrorMessage}, false, {}},
    {"stalled", "http://127.0.0.1:{port}/", "stall/", false, 1, -2, false, kTransferErrorMessage,
     {kConnecting, kTransferErrorMessage}, false, {}},
    {"cancel_during_transfer", "http://127.0.0.1:{port}/", "cancel/", false, 1, -3, false,
     kDownloadCancelledMessage, {kConnecting, kDownloadCancelledMessage}, false, {}},
    {"cancel_on_last_chunk", "http://127.0.0.1:{port}/", "cancellast/", false, 1, -3, false,
     kDownloadCancelledMessage, {kConnecting, kDownloadCancelledMessage}, false, {}},
    {"two_calls_after_one_cancel", "http://127.0.0.1:{port}/", "ok/", true, 2, -3, false, kDownloadCancelledMessage,
     {kConnecting, kDownloadCancelledMessage}, false, {}},
    {"refused_port", "http://127.0.0.1:{refused}/", "ok/", false, 1, -2, false, kConnectFailedMessage,
     {kConnecting, std::string(kConnectFailedMessage) + " 127.0.0.1"}, false, {}},
    {"bad_url", "", "nowhere/", false, 1, -2, false, kBadUrlMessage, {kBadUrlMessage}, false, {}},
    {"https_url", "https://127.0.0.1:{port}/", "ok/", false, 1, -2, false, "", {}, false, {}},
};

class FaultServerThreaded : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sample::WriteDailyArchiveZip(kDay, sample::SampleOptions{3, 60, false}, zips_.path(), &error)) << error;
    archive_ = ReadFileText(zips_.path() + sample::DayArchiveName(kDay));
    Route();
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    client_.SetTimings(DownloadTimings{std::chrono::milliseconds(2000), 1, std::chrono::milliseconds(5)});
  }
  void TearDown() override {
    stopping_ = true;
    server_.stop();
    thread_.join();
    SetStatusObserver({});
  }

  // Sends `body` announced as `length` bytes; after `cut` bytes calls `atCut`
  // and goes on when it returns true.
  void Provide(httplib::Response& res, std::string body, std::size_t length, std::size_t cut,
               std::function<bool()> atCut) {
    res.set_content_provider(length, "application/zip",
                             [body = std::move(body), cut, atCut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < cut) return sink.write(body.data(), cut);
                               if (!atCut()) return false;
                               return sink.write(body.data() + cut, body.size() - cut);
                             });
  }

  void Route() {
    auto on = [this](const char* prefix, httplib::Server::Handler handler) {
      server_.Get(std::string("/") + prefix + "/.*", std::move(handler));
    };
    on("ok", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      userAgent_ = req.get_header_value("User-Agent");
      res.set_content(archive_, "application/zip");
    });
    on("auth", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != kAuthorization) res.status = 401;
      else res.set_content(archive_, "application/zip");
    });
    on("long", [this](const httplib::Request&, httplib::Response& res) {
      Provide(res, archive_ + RandomBody(5000), archive_.size(), archive_.size(), [] { return true; });
    });
    on("random", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(RandomBody(40960), "application/zip");
    });
    on("missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>no such day</html>", "text/html");
    });
    on("error", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    on("deny", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
    on("zero", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "application/zip"); });
    on("chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/zip", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("PK\3\4 chunked body", 18);
        sink.done();
        return true;
      });
    });
    on("html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!DOCTYPE html><html><body>no such day</body></html>", "application/zip");
    });
    on("short", [this](const httplib::Request&, httplib::Response& res) {
      Provide(res, RandomBody(10000), 20000, 10000, [] { return false; });
    });
    on("drop", [this](const httplib::Request&, httplib::Response& res) {
      Provide(res, RandomBody(40960), 40960, 30000, [] { return false; });
    });
    on("stall", [this](const httplib::Request&, httplib::Response& res) {
      Provide(res, RandomBody(40960), 40960, 0, [this] {
        for (int i = 0; i < 500 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
      });
    });
    on("cancel", [this](const httplib::Request&, httplib::Response& res) {
      Provide(res, RandomBody(204800), 204800, 102400, [this] { return client_.Cancel(), true; });
    });
    // One chunk: the whole body is written before the cancel is seen.
    on("cancellast", [this](const httplib::Request&, httplib::Response& res) {
      Provide(res, RandomBody(8000), 8000, 7999, [this] { return client_.Cancel(), true; });
    });
  }

  TestTree tree_;
  TempDir zips_;
  std::string archive_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::string userAgent_;  // of the last archive request
  DownloadClient client_{tree_.layout(), ""};
};

TEST_P(FaultServerThreaded, EndsAsTheServerBehaves) {
  const FaultCase& c = GetParam();
  const DataLayout layout = tree_.layout();
  std::string base = Replace(Replace(c.base, "{port}", std::to_string(port_)), "{refused}",
                             std::to_string(FreeLoopbackPort()));
  WriteConfig(layout, std::string("[DOWN]\nDOWNNUM=12\nPATH11=") + c.path + "\n");
  ReadDownloadConfig(layout, base);
  const std::string url = base + c.path + "20220505.zip";
  const std::string zip = layout.DayZipDir() + "20220505.zip";

  std::vector<std::string> seen;
  SetStatusObserver([&seen](const std::string& line) { seen.push_back(line); });
  if (c.cancelFirst) client_.Cancel();
  const std::string logBefore = ReadRunLog();
  for (int call = 0; call < c.calls; ++call) {
    EXPECT_EQ(client_.StartDownload(kDownloadDaily, kDay), c.result) << "call " << call;
    EXPECT_EQ(client_.LastWasMissing(), c.missing);
  }
  EXPECT_EQ(StatusText(), Replace(c.status, "{url}", url));
  std::vector<std::string> expectedLog;
  for (int call = 0; call < c.calls; ++call)
    for (const std::string& line : c.log) expectedLog.push_back(Replace(Replace(line, "{url}", url), "{zip}", zip));
  std::vector<std::string> log = NewLogMessages(logBefore);
  ASSERT_EQ(log.size(), expectedLog.size()) << ::testing::PrintToString(log);
  for (std::size_t i = 0; i < log.size(); ++i)
    if (expectedLog[i] != "*") {
      EXPECT_EQ(log[i], expectedLog[i]);
    }
  for (const std::string& line : c.seen) EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << line;
  EXPECT_EQ(PathExists(zip), c.fileLeft);
  if (c.fileLeft && c.result == 1) {
    EXPECT_EQ(ReadFileText(zip), archive_);
    EXPECT_TRUE(PathExists(tree_.historyDir() + "refmhq/sz220505.md1"));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_TRUE(userAgent_.empty() || userAgent_ == program_invocation_short_name) << userAgent_;
  }
  EXPECT_EQ(ProgressFraction(), 0.0);
  const std::string everything = ReadRunLog() + StatusText();
  EXPECT_EQ(everything.find("MARLIN39"), std::string::npos);
  EXPECT_EQ(everything.find("QlJJTVNUT05FWDUy"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultServerThreaded, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "downit5.cfg" into the tables: counts, the 30-entry cap, entries left from
// an earlier load, GBK values and joined paths too long for a path field.
TEST(DownloadConfig, FillsTheTablesFromTheFile) {
  TestTree tree;
  const std::string base = "http://127.0.0.1:8650/";
  const std::string longBase = "http://127.0.0.1/" + std::string(211, 'a') + "/";  // 229 characters
  struct Row {
    const char* name;
    std::string base;
    const char* text;  // nullptr: no file
    std::vector<std::pair<int, std::string>> entries;
  } rows[] = {
      {"no_file", base, nullptr, {{0, base}, {9, base}, {10, ""}}},
      {"count_capped", base, "[DOWN]\nDOWNNUM=45\nPATH30=last/\nFILE30=f30\n", {{29, base + "last/"}, {30, ""}}},
      {"eleven_keeps_older_entries", base, "[down]\ndownnum=11\npath11=日线/\n",
       {{10, base + "日线/"}, {11, base}, {29, base + "last/"}}},
      {"too_long_refused", longBase, "[DOWN]\nDOWNNUM=12\nPATH11=daily/\nPATH12=tick-archives-of-every-trading-day-here/\n",
       {{10, longBase + "daily/"}, {11, ""}}},
  };
  ClearServerTables();
  for (const Row& row : rows) {
    std::remove(tree.layout().DownloadConfigFile().c_str());
    if (row.text) WriteConfig(tree.layout(), row.text);
    DownloadConfigLoaded = 0;
    ReadDownloadConfig(tree.layout(), row.base);
    EXPECT_EQ(DownloadConfigLoaded.load(), 1) << row.name;
    for (const auto& [index, value] : row.entries) EXPECT_EQ(ServerPath(index), value) << row.name << " " << index;
  }
  EXPECT_EQ(ServerFile(29), "f30");
  EXPECT_NE(ReadRunLog().find("PATH12"), std::string::npos);
  ClearServerTables();
}

}  // namespace
}  // namespace marbloom::test
