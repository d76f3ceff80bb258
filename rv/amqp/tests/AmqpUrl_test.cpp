#include "AmqpUrl.h"

#include <gtest/gtest.h>

namespace rv {
namespace {

struct Good {
  const char* text;
  const char* user;
  const char* host;
  int port;
  const char* vhost;
  const char* canonical;
};

TEST(AmqpUrlTest, AcceptsWellFormedUrls) {
  const Good cases[] = {
      {"amqp://probes@127.0.0.1:5679/probes-test", "probes", "127.0.0.1", 5679, "probes-test",
       "amqp://probes@127.0.0.1:5679/probes-test"},
      {"amqp://host", "guest", "host", 5672, "/", "amqp://guest@host:5672/%2f"},
      {"amqp://host/", "guest", "host", 5672, "/", "amqp://guest@host:5672/%2f"},
      {"amqp://u@host/%2f", "u", "host", 5672, "/", "amqp://u@host:5672/%2f"},
      {"amqp://u%40x@host:1/v%2Fw", "u@x", "host", 1, "v/w", "amqp://u%40x@host:1/v%2fw"},
      {"amqp://u@[::1]:65535/v", "u", "::1", 65535, "v", "amqp://u@[::1]:65535/v"},
      {"amqp://u@broker-1.example.org/prod", "u", "broker-1.example.org", 5672, "prod",
       "amqp://u@broker-1.example.org:5672/prod"},
      {"amqps://u@host/v", "u", "host", 5671, "v", "amqps://u@host:5671/v"},
      {"amqps://u@host:5696/v", "u", "host", 5696, "v", "amqps://u@host:5696/v"},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.text);
    AmqpUrl url;
    Status s = AmqpUrl::Parse(c.text, &url);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(url.user(), c.user);
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.vhost(), c.vhost);
    EXPECT_EQ(url.ToString(), c.canonical);
    EXPECT_EQ(url.tls(), std::string(c.text).rfind("amqps", 0) == 0);
    AmqpUrl again;
    ASSERT_TRUE(AmqpUrl::Parse(url.ToString(), &again).ok());
    EXPECT_EQ(again.ToString(), url.ToString());
  }
}

TEST(AmqpUrlTest, SeveralHostsAreTheNodesOfOneBroker) {
  AmqpUrl url;
  ASSERT_TRUE(AmqpUrl::Parse("amqps://u@node1,node2:5700,[::1]/v", &url).ok());
  ASSERT_EQ(url.endpoints().size(), 3u);
  EXPECT_EQ(url.endpoints()[0].host, "node1");
  EXPECT_EQ(url.endpoints()[0].port, 5671);
  EXPECT_EQ(url.endpoints()[1].port, 5700);
  EXPECT_EQ(url.endpoints()[2].host, "::1");
  EXPECT_EQ(url.ToString(), "amqps://u@node1:5671,node2:5700,[::1]:5671/v");
  EXPECT_EQ(url.ToString(url.endpoints()[1]), "amqps://u@node2:5700/v");
}

TEST(AmqpUrlTest, PasswordIsMaskedWhereverItStands) {
  const std::pair<const char*, const char*> cases[] = {
      {"amqp://probes:secret@127.0.0.1/v", "amqp://probes:****@127.0.0.1/v"},
      {"amqps://:secret@h", "amqps://:****@h"},
      {"http://u:p%40ss@h:1/x", "http://u:****@h:1/x"},
      {"amqp://u:a@b@h/v", "amqp://u:****@h/v"},
      {"amqp://u@h:5672/v", "amqp://u@h:5672/v"},
      {"amqp://h/user:x@y", "amqp://h/user:x@y"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(AmqpUrl::Masked(text), masked) << text;
  AmqpUrl url;
  Status s = AmqpUrl::Parse("amqp://probes:secret@127.0.0.1/v", &url);
  EXPECT_EQ(s.message().find("secret"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("probes:****@"), std::string::npos) << s.message();
}

struct Bad {
  const char* text;
  const char* why;  // a word the message must contain
};

TEST(AmqpUrlTest, RefusesMalformedUrlsAndPasswords) {
  const Bad cases[] = {
      {"amqp://user:secret@host/v", "password"},
      {"amqp://:secret@host/v", "password"},
      {"http://host/", "amqp://"},
      {"host:5672", "amqp://"},
      {"", "amqp://"},
      {"amqp://", "no host"},
      {"amqp://u@/v", "no host"},
      {"amqp://@host/v", "user"},
      {"amqp://u@host:/v", "empty port"},
      {"amqp://u@host:0/v", "1..65535"},
      {"amqp://u@host:65536/v", "1..65535"},
      {"amqp://u@host:12a/v", "malformed port"},
      {"amqp://u@host:123456/v", "malformed port"},
      {"amqp://u@ho st/v", "blank"},
      {"amqp://u@host/v?heartbeat=5", "query"},
      {"amqp://u@host/v#x", "query"},
      {"amqp://u@host/a/b", "%2f"},
      {"amqp://u@host/%zz", "vhost"},
      {"amqp://u@host/%2", "vhost"},
      {"amqp://u@host/%00", "vhost"},
      {"amqp://u@[::1/v", "IPv6"},
      {"amqp://u@[::1]x/v", "IPv6"},
      {"amqp://u@h%6fst/v", "host"},
      {"amqps://u@a,/v", "no host"},
      {"amqp://u@a,b:0/v", "1..65535"},
      {"amqps:/host", "amqps://"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    AmqpUrl url;
    Status s = AmqpUrl::Parse(c.text, &url);
    EXPECT_EQ(s.reason(), RVRC_Q_MGR_NAME_ERROR);
    EXPECT_NE(s.message().find(c.why), std::string::npos) << s.message();
  }
}

}  // namespace
}  // namespace rv
