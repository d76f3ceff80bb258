// The tools on a broker queue manager: rvqm sets it up and moves messages; upesprobe and
// reqprobe make their round trip through the broker, also over TLS and with rabbitmq-c's own
// tools (amqp-publish, amqp-get) as their peers.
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
  ProcessResult Tool(const char* program, std::vector<std::string> args,
                     const std::string& dir = "") {
    ProcessRunner r(program, std::move(args));
    r.Env("RV_DATA_DIR", _root).Timeout(std::chrono::seconds(30));
    if (!dir.empty()) r.Dir(dir);
    return r.Run();
  }
  // rabbitmq-c's command-line tools, which take the password in the URL (the private test
  // broker's).
  static ProcessResult AmqpTool(const char* tool, std::vector<std::string> args) {
    std::string url = BrokerUrl();
    url.insert(url.find('@'), ":" + Password());
    args.insert(args.begin(), "--url=" + url);
    return ProcessRunner(std::string("/usr/bin/") + tool, std::move(args))
        .Timeout(std::chrono::seconds(30))
        .Run();
  }
  // A folder with the sample request and response skeleton.
  static std::string SampleDir() {
    const std::string dir = MakeTempDir("samples");
    WriteWholeFile(dir + "/request.xml", ReadWholeFile(PROBES_SOURCE_DIR "/samples/request.xml"));
    WriteWholeFile(dir + "/skeleton.xml",
                   ReadWholeFile(PROBES_SOURCE_DIR "/samples/response-skeleton.xml"));
    return dir;
  }
  static constexpr const char* kCorrelation = "<ActImplCorrelID>00000A1B00000C2D</ActImplCorrelID>";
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
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << "the URL's password is masked";
  }
  EXPECT_NE(Rvqm({"list", "Q1"}).status, 0);
}

TEST_F(AmqpToolsTest, UpesprobeAndReqprobeMakeTheirRoundTripThroughTheBroker) {
  const std::string upes = NewQueue("UPES");
  const std::string out = NewQueue("OUT");
  MakeBrokerQm("QTLS", TlsUrl(), Password(), {{"tls-ca-file", TlsFile("ca.pem")}});
  for (const char* qm : {"QB", "QTLS"}) {
    SCOPED_TRACE(qm);
    const std::string dir = SampleDir();
    int upesPid = ProcessRunner(UPESPROBE_PROGRAM,
                                {"-r", "skeleton.xml", "-a", "saved.xml", "-u", upes, "-m", qm})
                      .Env("RV_DATA_DIR", _root)
                      .Dir(dir)
                      .Start(dir + "/upes.out", dir + "/upes.err");
    ProcessResult req = Tool(
        REQPROBE_PROGRAM,
        {"-i", "request.xml", "-o", "reply.xml", "-r", upes, "-s", qm, "-t", out, "-u", qm}, dir);
    ProcessResult up = ProcessRunner::Wait(upesPid, std::chrono::seconds(30));
    EXPECT_EQ(req.status, 0) << req.out << req.err;
    EXPECT_EQ(up.status, 0) << ReadWholeFile(dir + "/upes.err");
    EXPECT_EQ(req.out, "");
    EXPECT_EQ(ReadWholeFile(dir + "/saved.xml"), ReadWholeFile(dir + "/request.xml"));
    EXPECT_NE(ReadWholeFile(dir + "/reply.xml").find(kCorrelation), std::string::npos);
  }
}

TEST_F(AmqpToolsTest, PlainAmqpClientsArePeersBothWays) {
  const std::string upes = NewQueue("UPES");
  const std::string out = NewQueue("OUT");
  const std::string dir = SampleDir();
  const std::string request = ReadWholeFile(dir + "/request.xml");

  // A plain client's request names only its reply-to queue: upesprobe answers there, on the
  // broker of the queue manager that received the request.
  ProcessResult r = AmqpTool("amqp-publish", {"-r", upes, "-t", out, "-b", request});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Tool(UPESPROBE_PROGRAM, {"-r", "skeleton.xml", "-a", "saved.xml", "-u", upes, "-m", "QB"},
           dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadWholeFile(dir + "/saved.xml"), request);
  r = AmqpTool("amqp-get", {"-q", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(kCorrelation), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("<?xml"), 0u) << r.out;

  // reqprobe's request is a plain message to a plain client, which answers on the reply queue.
  int reqPid = ProcessRunner(REQPROBE_PROGRAM, {"-i", "request.xml", "-o", "reply.xml", "-r", upes,
                                                "-s", "QB", "-t", out, "-u", "QB"})
                   .Env("RV_DATA_DIR", _root)
                   .Dir(dir)
                   .Start(dir + "/req.out", dir + "/req.err");
  ASSERT_TRUE(WaitForDepth(upes, 1));
  r = AmqpTool("amqp-get", {"-q", upes});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, request);
  r = AmqpTool("amqp-publish", {"-r", out, "-b", "<?xml version=\"1.0\"?><answer/>"});
  EXPECT_EQ(r.status, 0) << r.err;
  ProcessResult req = ProcessRunner::Wait(reqPid, std::chrono::seconds(30));
  EXPECT_EQ(req.status, 0) << ReadWholeFile(dir + "/req.err");
  EXPECT_EQ(ReadWholeFile(dir + "/reply.xml"), "<?xml version=\"1.0\"?><answer/>");
}

TEST_F(AmqpToolsTest, QuorumQueueCarriesTheRoundTrip) {
  const std::string q = "t" + std::to_string(::getpid()) + ".quorum";
  ProcessResult r = Rvqm({"define", "QB", q, "--type", "quorum", "--maxdepth", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  _queues.push_back(q);
  // The broker keeps the type: a classic queue of the name is refused, the same type is not.
  r = Rvqm({"define", "QB", q});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("exists with other settings"), std::string::npos) << r.err;
  EXPECT_EQ(Rvqm({"define", "QB", q, "--type", "quorum", "--maxdepth", "2"}).status, 0);

  // A quorum queue refuses puts once it is over its maximum depth: it may take one more.
  int accepted = 0;
  for (const char* m : {"m0", "m1", "m2", "m3"}) {
    r = Rvqm({"put", "QB", q, "-"}, m);
    if (r.status == 0) {
      ++accepted;
    } else {
      EXPECT_NE(r.err.find("RVRC_Q_FULL"), std::string::npos) << r.err;
    }
  }
  EXPECT_GE(accepted, 2);
  EXPECT_LE(accepted, 3);
  r = Rvqm({"list", "QB"});
  EXPECT_EQ(r.out, q + "        " + std::to_string(accepted) + "        2  104857600\n");
  EXPECT_EQ(r.err,
            "rvqm: note: QB is a broker queue manager: only the queues defined from this data "
            "folder are listed; the broker may have more\n");
  for (int i = 0; i < accepted; ++i) {
    EXPECT_EQ(Rvqm({"get", "QB", q, "--wait", "5000"}).out, "m" + std::to_string(i));
  }
}

TEST_F(AmqpToolsTest, ConnectFailuresAreExplainedOnStandardError) {
  AmqpUrl url;
  ASSERT_TRUE(AmqpUrl::Parse(TlsUrl(), &url).ok());
  const std::string wrongHost =
      "amqps://probes@127.0.0.1:" + std::to_string(url.port()) + "/" + url.vhost();
  MakeBrokerQm("WRONG.PW", BrokerUrl(), "not the password");
  MakeBrokerQm("WRONG.HOST", wrongHost, Password(), {{"tls-ca-file", TlsFile("ca.pem")}});
  struct Case {
    const char* qm;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"WRONG.PW", 2035 & 0xff,
       "Cannot connect to queue manager WRONG.PW: cannot log in to the broker " + BrokerUrl() +
           " as probes: the broker answered 403 ACCESS_REFUSED - Login was refused using "
           "authentication mechanism PLAIN. For details see the broker logfile.\n"},
      {"WRONG.HOST", 2059 & 0xff,
       "Cannot connect to queue manager WRONG.HOST: cannot reach the broker " + wrongHost +
           ": TLS: the broker's certificate is not for host 127.0.0.1 (host name verification "
           "failed)\n"},
  };
  for (const Case& c : cases) {
    for (const char* program : {REQPROBE_PROGRAM, UPESPROBE_PROGRAM}) {
      SCOPED_TRACE(std::string(c.qm) + " " + program);
      ProcessResult r =
          std::string(program) == REQPROBE_PROGRAM
              ? Tool(program,
                     {"-i", PROBES_SOURCE_DIR "/samples/request.xml", "-r", "Q", "-s", c.qm})
              : Tool(program, {"-r", PROBES_SOURCE_DIR "/samples/response-skeleton.xml", "-a",
                               MakeTempDir("saved") + "/saved.xml", "-u", "Q", "-m", c.qm});
      EXPECT_EQ(r.out, "RVCONN ended with reason code " +
                           std::to_string(c.status == (2035 & 0xff) ? 2035 : 2059) + "\n");
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.err.find(Password()), std::string::npos);
    }
  }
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
  EXPECT_EQ(r.err,
            "Cannot connect to queue manager DOWN: cannot reach the broker "
            "amqp://probes@127.0.0.1:1/v: Connection refused\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ProcessResult q =
      ProcessRunner(RVQM_PROGRAM, {"get", "DOWN", "Q"}).Env("RV_DATA_DIR", _root).Run();
  EXPECT_EQ(q.status, 1);
  EXPECT_NE(q.err.find("RVRC_Q_MGR_NOT_AVAILABLE"), std::string::npos) << q.err;
  EXPECT_NE(q.err.find("Connection refused"), std::string::npos) << q.err;
}

}  // namespace
}  // namespace rv
