// The tools on a broker queue manager: rvqm sets it up and moves messages; upesprobe and
// reqprobe make their round trip through the broker.
#include <sys/stat.h>

#include <chrono>

#include "BrokerFixture.h"
#include "ProcessRunner.h"

namespace rv {
namespace {

class AmqpToolsTest : public BrokerFixture {
 protected:
  ProcessResult Rvqm(std::vector<std::string> args, const std::string& input = "") {
    ProcessRunner r(RVQM_PROGRAM, std::move(args));
    r.Env("RV_DATA_DIR", _root).Timeout(std::chrono::seconds(30));
    if (!input.empty()) r.Input(input);
    return r.Run();
  }
  std::string PasswordFile() {
    std::string file = MakeTempDir("pw") + "/password";
    WriteWholeFile(file, Password() + "\n");
    ::chmod(file.c_str(), 0600);
    return file;
  }
};

TEST_F(AmqpToolsTest, RvqmSetsUpAndWorksABrokerQueueManager) {
  ProcessResult r =
      Rvqm({"create", "QR", "--amqp", BrokerUrl(), "--password-file", PasswordFile()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  struct stat st;
  ASSERT_EQ(::stat((_root + "/qmgrs/QR/password").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadWholeFile(_root + "/qmgrs/QR/password"), Password() + "\n");
  EXPECT_NE(ReadWholeFile(_root + "/qmgrs/QR/qmgr.ini").find("url=" + BrokerUrl()),
            std::string::npos);

  const std::string q1 = "t" + std::to_string(::getpid()) + ".tools.A";
  const std::string q2 = "t" + std::to_string(::getpid()) + ".tools.B";
  r = Rvqm({"define", "QR", q1, q2, "--maxdepth", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Rvqm({"put", "QR", q1, "-", "--reply-to", q2}, "hello broker");
  EXPECT_EQ(r.status, 0) << r.err;
  r = Rvqm({"list", "QR"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string line1 = q1 + "        1       10  104857600\n";
  std::string line2 = q2 + "        0       10  104857600\n";
  EXPECT_EQ(r.out, line1 + line2);

  r = Rvqm({"browse", "QR", q1});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("replyToQ        \"" + q2 + "\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("|hello broker|"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("broker queue manager"), std::string::npos) << r.err;

  // A get whose output cannot be written leaves the message on the queue.
  r = ProcessRunner("/bin/sh", {"-c", std::string(RVQM_PROGRAM) + " get QR " + q1 + " >/dev/full"})
          .Env("RV_DATA_DIR", _root)
          .Timeout(std::chrono::seconds(30))
          .Run();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("it stays on queue " + q1), std::string::npos) << r.err;
  r = Rvqm({"get", "QR", q1});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello broker");
  r = Rvqm({"get", "QR", q1, "--wait", "200"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");

  for (int i = 0; i < 10; ++i) ASSERT_EQ(Rvqm({"put", "QR", q2, "-"}, "x").status, 0);
  r = Rvqm({"put", "QR", q2, "-"}, "one too many");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("RVRC_Q_FULL"), std::string::npos) << r.err;
  EXPECT_EQ(Rvqm({"undefine", "QR", q2}).status, 1);
  EXPECT_EQ(Rvqm({"clear", "QR", q2}).status, 0);
  EXPECT_EQ(Rvqm({"undefine", "QR", q2}).status, 0);
  EXPECT_EQ(Rvqm({"undefine", "QR", q1}).status, 0);
  r = Rvqm({"list", "QR"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Rvqm({"delete", "QR"}).status, 0);
}

TEST_F(AmqpToolsTest, RvqmRefusesBrokerDefinitionsItCannotUse) {
  const std::string pw = PasswordFile();
  const std::string empty = MakeTempDir("pw") + "/empty";
  WriteWholeFile(empty, "");
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"create", "Q1", "--amqp", "amqp://probes:secret@127.0.0.1/v", "--password-file", pw},
       "password"},
      {{"create", "Q2", "--amqp", BrokerUrl()}, "--password-file"},
      {{"create", "Q3", "--password-file", pw}, "--amqp"},
      {{"create", "Q4", "--amqp", BrokerUrl(), "--password-file", pw + ".missing"}, "cannot open"},
      {{"create", "Q5", "--amqp", BrokerUrl(), "--password-file", empty}, "empty"},
      {{"create", "Q6", "--amqp", "http://127.0.0.1/", "--password-file", pw}, "amqp://"},
      {{"define", "QB", "q", "--maxmsgl", "10"}, "--maxmsgl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ProcessResult r = Rvqm(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(Password()), std::string::npos);
  }
  EXPECT_NE(Rvqm({"list", "Q1"}).status, 0);
}

TEST_F(AmqpToolsTest, UpesprobeAndReqprobeMakeTheirRoundTripThroughTheBroker) {
  const std::string upes = NewQueue("UPES");
  const std::string out = NewQueue("OUT");
  const std::string dir = MakeTempDir("roundtrip");
  const std::string request = ReadWholeFile(PROBES_SOURCE_DIR "/samples/request.xml");
  WriteWholeFile(dir + "/request.xml", request);
  WriteWholeFile(dir + "/skeleton.xml",
                 ReadWholeFile(PROBES_SOURCE_DIR "/samples/response-skeleton.xml"));
  int upesPid = ProcessRunner(UPESPROBE_PROGRAM,
                              {"-r", "skeleton.xml", "-a", "saved.xml", "-u", upes, "-m", "QB"})
                    .Env("RV_DATA_DIR", _root)
                    .Dir(dir)
                    .Start(dir + "/upes.out", dir + "/upes.err");
  ProcessResult req = ProcessRunner(REQPROBE_PROGRAM, {"-i", "request.xml", "-o", "reply.xml", "-r",
                                                       upes, "-s", "QB", "-t", out, "-u", "QB"})
                          .Env("RV_DATA_DIR", _root)
                          .Dir(dir)
                          .Timeout(std::chrono::seconds(30))
                          .Run();
  ProcessResult up = ProcessRunner::Wait(upesPid, std::chrono::seconds(30));
  EXPECT_EQ(req.status, 0) << req.out << req.err;
  EXPECT_EQ(up.status, 0) << ReadWholeFile(dir + "/upes.err");
  EXPECT_EQ(req.out, "");
  EXPECT_EQ(ReadWholeFile(dir + "/saved.xml"), request);
  EXPECT_NE(
      ReadWholeFile(dir + "/reply.xml").find("<ActImplCorrelID>00000A1B00000C2D</ActImplCorrelID>"),
      std::string::npos);
}

TEST_F(AmqpToolsTest, ToolsReportABrokerThatIsDown) {
  MakeBrokerQm("DOWN", "amqp://probes@127.0.0.1:1/v", "pw");
  auto start = std::chrono::steady_clock::now();
  ProcessResult r = ProcessRunner(REQPROBE_PROGRAM, {"-i", PROBES_SOURCE_DIR "/samples/request.xml",
                                                     "-r", "Q", "-s", "DOWN"})
                        .Env("RV_DATA_DIR", _root)
                        .Timeout(std::chrono::seconds(30))
                        .Run();
  EXPECT_EQ(r.out, "RVCONN ended with reason code 2059\n");
  EXPECT_EQ(r.status, 2059 & 0xff);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ProcessResult q =
      ProcessRunner(RVQM_PROGRAM, {"get", "DOWN", "Q"}).Env("RV_DATA_DIR", _root).Run();
  EXPECT_EQ(q.status, 1);
  EXPECT_NE(q.err.find("RVRC_Q_MGR_NOT_AVAILABLE"), std::string::npos) << q.err;
  EXPECT_NE(q.err.find("Connection refused"), std::string::npos) << q.err;
}

}  // namespace
}  // namespace rv
