// The download client against an in-process HTTP server misbehaving in one
// way per row, and the configuration tables read from "downit5.cfg".
#include "download/download_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "app/settings.h"
#include "base/text_encoding.h"
#include "common/shared_state.h"
#include "download/archive_unpack.h"
#include "download/download_config.h"
#include "download/download_test_support.h"
#include "samplegen.h"
#include "support/fault_file_system.h"

namespace marbloom::test {
namespace {

std::string Filled(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

std::string Noise(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
  return body;
}

struct Server {
  std::string archive;           // a real daily archive
  std::function<void()> cancel;  // cancels the client
  std::atomic<bool> stopping{false};
};
using Handler = std::function<void(Server&, httplib::Response&)>;
using Body = std::function<std::string(Server&)>;

// Announces the body's size + `extra` bytes, sends body[0, cut), then `atCut`
// decides whether the rest follows.
Handler Send(Body body, long extra = 0, std::size_t cut = SIZE_MAX, std::function<bool(Server&)> atCut = {}) {
  return [=](Server& s, httplib::Response& res) {
    const std::string b = body(s);
    res.set_content_provider(b.size() + extra, "application/zip",
                             [&s, b, cut, atCut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < std::min(cut, b.size())) return sink.write(b.data(), std::min(cut, b.size()));
                               return atCut && atCut(s) && sink.write(b.data() + cut, b.size() - cut);
                             });
  };
}
Body Archive() {
  return [](Server& s) { return s.archive; };
}
Body NoiseOf(std::size_t size) {
  return [size](Server&) { return Noise(size); };
}
// Sends the body in chunks of 64 KB, without a length.
Handler Chunked(Body body) {
  return [=](Server& s, httplib::Response& res) {
    res.set_chunked_content_provider("application/zip", [b = body(s)](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= b.size()) return sink.done(), true;
      return sink.write(b.data() + offset, std::min<std::size_t>(65536, b.size() - offset));
    });
  };
}
Handler Status(int status) {
  return [status](Server&, httplib::Response& res) { res.status = status; };
}
bool CancelThenSend(Server& s) { return s.cancel(), true; }
// Sends the archive `step` bytes every 100 ms up to `slow` bytes (2 and 60:
// for 3 s), then the rest or nothing more; `first` runs as the body starts.
Handler Trickle(bool restFollows, std::function<void(Server&)> first = {}, std::size_t step = 2, std::size_t slow = 60) {
  return [=](Server& s, httplib::Response& res) {
    res.set_content_provider(s.archive.size(), "application/zip",
                             [=, &s](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0 && first) first(s);
                               const std::size_t rest = s.archive.size() - offset;
                               if (offset >= slow) return restFollows && sink.write(&s.archive[offset], rest);
                               std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               return !s.stopping && sink.write(&s.archive[offset], std::min(step, rest));
                             });
  };
}

// What the local side is like while the calls run (the guard it returns lives
// as long); the layout's file system is the fixture's fault seam.
using LocalSide = std::function<std::shared_ptr<void>(const DataLayout&)>;

struct Row {
  const char* name;
  Handler serve;
  int result;                    // 1 obtained, -1 or -2 failed (or, with `missing`, not on the server), -3 cancelled
  std::string status;            // {url}: the archive's URL
  std::vector<std::string> log;  // per call; {zip}: the local archive, "*": any line
  bool fileLeft = false;
  bool missing = false;
  const char* base = "http://127.0.0.1:{port}/";
  int callsAfterCancel = 0;  // 0: one call, no cancel before it
  LocalSide local = {};
  const char* auth = "Basic QlJJTVNUT05FWDUyOk1BUkxJTjM5";  // the credentials the server expects
  DownloadKind type = DownloadKind::kDaily;
  int averageAfterSeconds = 30;  // the average rate is judged from then on: late, but for the row about it
  int stallSeconds = 1;          // longer where the server needs time to make its body (sanitizer builds)
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

Outcome ExpectedOutcome(const Row& r) {
  if (r.missing) return Outcome::kNothingToDo;
  return r.result == 1 ? Outcome::kDone : r.result == -3 ? Outcome::kCancelled : Outcome::kFailed;
}

const std::string kConnecting = kConnectingMessage, kUnpacked = "准备解压文件 {zip} ";
const std::string kStatus500 = FormatText(kHttpStatusFormat, 500L, "{url}"),
                  kStatus302 = FormatText(kHttpStatusFormat, 302L, "{url}");
const std::string kPort = "http://127.0.0.1:{port}/";
const Row kRows[] = {
    {"archive", Send(Archive()), 1, "下载成功!", {kConnecting, kUnpacked, "下载成功!"}, true},
    {"body_longer_than_length", Send([](Server& s) { return s.archive + Noise(5000); }, -5000), 1, "下载成功!",
     {kConnecting, kUnpacked, "下载成功!"}, true},
    {"not_a_zip_stays", Send(NoiseOf(40960)), -1, kUnpackFailedMessage, {kConnecting, kUnpacked, "*", kUnpackFailedMessage},
     true},
    {"not_found", Status(404), -2, "{url}不存在!", {kConnecting, "{url}不存在!"}, false, true},
    {"server_error", Status(500), -2, kStatus500, {kConnecting, kStatus500}},
    {"redirect_not_followed",
     [](Server&, httplib::Response& res) { res.status = 302, res.set_header("Location", "http://127.0.0.1:1/x.zip"); },
     -2, kStatus302, {kConnecting, kStatus302}},
    {"zero_length", [](Server&, httplib::Response& res) { res.set_content("", "application/zip"); }, -1,
     kEmptyLengthMessage, {kConnecting, kEmptyLengthMessage}},
    {"chunked", Chunked(Archive()), 1, "下载成功!", {kConnecting, kUnpacked, "下载成功!"}, true},
    {.name = "chunked_beyond_bound", .serve = Chunked(NoiseOf((16 << 20) + 1)), .result = -2,
     .status = kTooLargeMessage, .log = {kConnecting, kTooLargeMessage}, .type = DownloadKind::kConfig,
     .stallSeconds = 10},
    {"announced_beyond_bound", Send(NoiseOf(1000), 10L << 30), -2, kTooLargeMessage, {kConnecting, kTooLargeMessage}},
    {"html_page", Send([](Server&) { return "<!doctype html><html>no such day</html>"; }), -1, kHtmlPageMessage,
     {kConnecting, kHtmlPageMessage}},
    // A body shorter than its length ends with the connection, as one dropped mid-body does.
    {"short_body", Send(NoiseOf(30000), 10960), -2, kTransferErrorMessage, {kConnecting, kTransferErrorMessage}},
    {"stalled", Send(NoiseOf(40960), 0, 0, [](Server& s) {
       for (int i = 0; i < 500 && !s.stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
       return false;
     }), -2, kStalledMessage, {kConnecting, kStalledMessage}},
    // Faster than a byte a second, slower than a kilobyte: a stall all the same.
    {"trickling", Trickle(true), -2, kStalledMessage, {kConnecting, kStalledMessage}},
    {.name = "slow_on_average", .serve = Trickle(true, {}, 300, SIZE_MAX), .result = -2, .status = kStalledMessage,
     .log = {kConnecting, kStalledMessage}, .averageAfterSeconds = 1},
    {"cancel_while_trickling", Trickle(false, [](Server& s) { s.cancel(); }), -3, kDownloadCancelledMessage,
     {kConnecting, kDownloadCancelledMessage}},
    {"cancel_during_transfer", Send(NoiseOf(204800), 0, 102400, CancelThenSend), -3, kDownloadCancelledMessage,
     {kConnecting, kDownloadCancelledMessage}},
    // One chunk: the file is whole when the cancel is seen, and still deleted.
    {"cancel_on_last_chunk", Send(NoiseOf(8000), 0, 7999, CancelThenSend), -3, kDownloadCancelledMessage,
     {kConnecting, kDownloadCancelledMessage}},
    {"two_calls_after_one_cancel", Send(Archive()), -3, kDownloadCancelledMessage,
     {kConnecting, kDownloadCancelledMessage}, false, false, kPort.c_str(), 2},
    {"refused_port", Status(200), -2, kConnectFailedMessage, {kConnecting, "连接服务器失败! 127.0.0.1"}, false, false,
     "http://127.0.0.1:{refused}/"},
    {"bad_url", Status(200), -2, kBadUrlMessage, {kBadUrlMessage}, false, false, ""},
    {"other_scheme", Status(200), -2, "", {}, false, false, "ftp://127.0.0.1:{port}/"},
    // The URL's own credentials are sent; neither they nor the query are shown.
    {"url_credentials_and_token", Status(404), -2, "http://127.0.0.1:{port}/不存在!",
     {kConnecting, "http://127.0.0.1:{port}/不存在!"}, false, true,
     "http://mb:s%40cret@127.0.0.1:{port}/?token=SECRET&d=", 0, {}, "Basic bWI6c0BjcmV0"},
    {"cannot_create_local_file", Send(Archive()), -2, kCannotSaveMessage, {kConnecting, kCannotSaveMessage}, false,
     false, kPort.c_str(), 0,
     [](const DataLayout& l) {  // a file where the download folder should be
       std::filesystem::remove_all(l.DayZipDir());
       WriteFileBytes(l.DayZipDir().substr(0, l.DayZipDir().size() - 1), {});
       return std::shared_ptr<void>();
     }},
    {"local_disk_full", Send(NoiseOf(40960)), -2, kTransferErrorMessage, {kConnecting, kTransferErrorMessage}, false,
     false, kPort.c_str(), 0, [](const DataLayout& l) {
       static_cast<FaultFileSystem&>(l.Files()).NoSpaceAfter(20000);
       return std::shared_ptr<void>();
     }},
};

class FaultServerThreaded : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sample::WriteDailyArchiveZip(20220505, sample::SampleOptions{3, 60, false}, zips_.path()));
    server_.archive = ReadFileText(zips_.path() + "20220505.zip");
    server_.cancel = [this] { client_.Cancel(); };
    http_.Get("/.*", [this](const httplib::Request& req, httplib::Response& res) {
      const bool known = req.get_header_value("User-Agent") == program_invocation_short_name &&
                         req.get_header_value("Authorization") == GetParam().auth;
      if (known) GetParam().serve(server_, res);
      else res.status = 401;
    });
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    client_.SetTimings(DownloadTimings{std::chrono::milliseconds(2000), GetParam().stallSeconds, GetParam().averageAfterSeconds});
  }
  void TearDown() override {
    server_.stopping = true;
    http_.stop();
    thread_.join();
  }
  TestTree tree_;
  TempDir zips_;
  Server server_;
  httplib::Server http_;
  std::thread thread_;
  int port_ = http_.bind_to_any_port("127.0.0.1");
  FaultFileSystem files_;
  DownloadClient client_{tree_.layout().WithFiles(files_),
                         DownloadServer{Filled(kPort, "{port}", std::to_string(port_)), kDefaultServerUser, kDefaultServerPassword}};
};

TEST_P(FaultServerThreaded, EndsAsTheServerBehaves) {
  const Row& row = GetParam();
  const auto fill = [this](const std::string& text) { return Filled(text, "{port}", std::to_string(port_)); };
  const std::string base = Filled(fill(row.base), "{refused}", std::to_string(FreeLoopbackPort()));
  const std::string config = "[DOWN]\nDOWNNUM=12\nPATH11=d/\n";
  WriteFileBytes(tree_.layout().DownloadConfigFile(), {config.begin(), config.end()});
  client_.SetConfig(ReadDownloadConfig(tree_.layout(), base));
  const std::string url = base + "d/20220505.zip";
  const std::string zip = DownloadedArchivePath(
      tree_.layout(), row.type, row.type == DownloadKind::kDaily ? "20220505.zip" : DataLayout::kConfigArchiveName);
  std::vector<std::string> seen, log;
  tree_.TakeStatusLines();
  if (row.callsAfterCancel > 0) client_.Cancel();
  const std::string logBefore = ReadRunLog();
  {
    const std::shared_ptr<void> local = row.local ? row.local(client_.layout()) : nullptr;
    for (int call = 0; call < std::max(row.callsAfterCancel, 1); ++call) {
      EXPECT_EQ(client_.StartDownload(row.type, 20220505).outcome, ExpectedOutcome(row));
      for (const std::string& line : row.log) log.push_back(Filled(Filled(fill(line), "{url}", url), "{zip}", zip));
    }
  }
  EXPECT_EQ(test::StatusText(), Filled(fill(row.status), "{url}", url));
  std::vector<std::string> written = NewLogMessages(logBefore);
  std::erase(written, kUnverifiedMessage);  // the client's first call says so, without a trusted key
  ASSERT_EQ(written.size(), log.size()) << ::testing::PrintToString(written);
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_TRUE(log[i] == "*" || log[i] == written[i]) << written[i];
  EXPECT_EQ(PathExists(zip), row.fileLeft);
  EXPECT_TRUE(row.result != 1 || ReadFileText(zip) == server_.archive);
  seen = tree_.TakeStatusLines();
  if (row.name == std::string("not_a_zip_stays")) {  // progress on whole kilobytes
    for (const char* line : {"20220505.zip有40K字节，已下载10K字节.", "20220505.zip有40K字节，已下载40K字节."})
      EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << line;
  }
  for (const char* secret : {"MARLIN39", "cret", "SECRET"})
    EXPECT_EQ((ReadRunLog() + test::StatusText()).find(secret), std::string::npos) << secret;
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultServerThreaded, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Defaults, the 30-entry cap, GBK values, a joined path too long for a path
// field, and values holding a control character, a NUL or bytes that are not
// GBK; a later configuration with fewer entries leaves none of the earlier.
TEST(DownloadConfig, FillsTheTablesFromTheFile) {
  TestTree tree;
  const std::string base = "http://127.0.0.1/" + std::string(211, 'a') + "/";  // 229 characters
  const std::string text = Utf8ToGbk("[down]\ndownnum=45\npath11=d/\nPATH12=tick-archives-of-every-trading-day-here/\n"
                                     "PATH30=日线/\nPATH02=a\x1b[2J\nPATH03=a") +
                           std::string("\0b\nPATH04=\x81\x20\n", 13);
  WriteFileBytes(tree.layout().DownloadConfigFile(), {text.begin(), text.end()});
  const DownloadConfig config = ReadDownloadConfig(tree.layout(), base);
  const std::pair<int, std::string> entries[] = {{0, base}, {1, ""}, {2, ""}, {3, ""}, {4, base},
                                                 {10, base + "d/"}, {11, ""}, {29, base + "日线/"}, {30, ""}};
  for (const auto& [index, path] : entries) EXPECT_EQ(config.ServerPath(index), path) << index;
  WriteFileBytes(tree.layout().DownloadConfigFile(), {'x'});  // no section: ten bare base URLs
  const DownloadConfig later = ReadDownloadConfig(tree.layout(), base);
  EXPECT_EQ(later.ServerPath(9), base);
  EXPECT_EQ(later.ServerPath(10), "");
}

}  // namespace
}  // namespace marbloom::test
