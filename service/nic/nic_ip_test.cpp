/*
 * Tests the IP side of a device record against a simulated clock and a FakeAddressSource: the IP
 * check's round counting and its ends, the release/renew chain, the stop-and-forget order of a
 * disconnect and the inform texts. The fixture builds a device whose Main machine is connected and
 * whose DM queue is open, so that a posted ND_IPAcquisition can be read back. runCheck advances
 * the clock one round only after the check thread has made a fresh read and gone back to sleep, so
 * the elapsed time counts whole 500 ms rounds. Jobs holds release and renew inside their calls, so
 * requests can be made while one runs. Table cases call TearDown then SetUp to start each from a
 * fresh record.
 */
#include "service/nic/nic_ip.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/ip/fake_address_source.h"
#include "service/core/fsm_core.h"
#include "service/core/wmdev.h"
#include "tests/support/eventually.h"

namespace wmx::svc {
namespace {

using std::chrono::milliseconds;
using wmx::test::eventually;
namespace ip = platform::ip;
using Fake = ip::FakeAddressSource;

// A connected device whose DM machine's queue is open, so that what the check posts can be
// seen, and whose interface answers from a FakeAddressSource.
class NicIpTest : public ::testing::Test {
 public:
  // Main starts in M_CONNECTED because the check keeps reading only while the Main machine stays
  // connected; the DM core is initialised so that the check's posting lands in a queue that
  // posted() can inspect.
  void SetUp() override {
    dev_ = StWMDev::create(nullptr, clock_);
    dev_->devEnumEntry.devHandle = 1;
    source_ = std::make_shared<Fake>();
    dev_->fsm(FsmMachine::kMain).curState = M_CONNECTED;
    FSM_InitFsmCore(dev_->fsm(FsmMachine::kDM), D_LISTEN);
  }
  // Main is moved to M_INIT before the joins, so a check still looping sees the connection gone
  // and ends instead of blocking the join; the DM core is finalised only after every worker has
  // stopped.
  void TearDown() override {
    dev_->fsm(FsmMachine::kMain).curState = M_INIT;
    for (WorkerThread* worker : dev_->workerThreads()) {
      if (worker->thread.joinable()) worker->thread.join();
    }
    FSM_FinalFsmCore(dev_->fsm(FsmMachine::kDM));
  }

  // The fixture's fake replaces whatever source `ops` carries, so every test's interface reads
  // come from source_.
  void init(IpOps ops = {}) {
    ops.source = source_;
    NIC_IpInit(*dev_, std::move(ops));
  }

  // Runs the IP check to its end, moving the clock 500 ms each time it sleeps. Returns the
  // simulated milliseconds it took.
  int runCheck() {
    EXPECT_EQ(NIC_IPAcquisitionCheck(*dev_), 0);
    int elapsed = 0;
    int reads = 0;
    // The check counts as ended once the record's check-thread slot no longer reports running.
    auto ended = [&] { return !dev_->ipCheckThread.running.load(); };
    while (true) {
      // The check has made its next read and sleeps again (or has ended).
      EXPECT_TRUE(eventually([&] {
        // Advancing only when exactly one waiter sleeps and a new read has happened keeps each
        // advance to a single round. Six good reads therefore take five advances, 2500 ms.
        return ended() || (clock_.waiterCount() == 1 && source_->addressReads() > reads);
      }));
      if (ended()) break;
      reads = source_->addressReads();
      clock_.advance(kIpCheckRound);
      elapsed += static_cast<int>(kIpCheckRound.count());
    }
    // The loop only sees the running flag drop; the join makes sure the thread has fully returned
    // before the results are checked.
    dev_->ipCheckThread.thread.join();
    return elapsed;
  }

  bool posted() {
    FsmCore& dm = dev_->fsm(FsmMachine::kDM);
    std::lock_guard guard(dm.queueMutex);
    // True only when the DM queue holds exactly one event and it is ND_IPAcquisition, so a double
    // posting also fails the check.
    return dm.queue.size() == 1 && dm.queue.front().event == ND_IPAcquisition;
  }

  platform::SimulatedClock clock_;
  std::shared_ptr<StWMDev> dev_;
  std::shared_ptr<Fake> source_;
};

ip::AdapterAddresses noAddress() {
  ip::AdapterAddresses none = Fake::addresses("", "", "");
  return none;
}

TEST_F(NicIpTest, TheCheckPostsOnlyAfterSixUsableRounds) {
  const auto good = Fake::addresses("198.18.20.57", "255.255.255.0", "198.18.20.1");
  const auto no_gateway = Fake::addresses("198.18.20.57", "255.255.255.0", "");
  const auto link_local = Fake::addresses("169.254.7.9", "255.255.0.0", "198.18.20.1");
  struct Answer {
    ip::ReadStatus status;
    ip::AdapterAddresses value;
    int times;
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // the last one repeats
    bool event;
    int reads;
    int elapsed_ms;
  };
  const Case cases[] = {
      {"six good rounds: the event at 2.5 s, not before",
       {{ip::ReadStatus::kOk, good, 1}},
       true,
       6,
       2500},
      {"no address yet, then six good rounds",
       {{ip::ReadStatus::kOk, noAddress(), 3}, {ip::ReadStatus::kOk, good, 1}},
       true,
       9,
       4000},
      {"a 0.0.0.0 gateway resets the good rounds",
       {{ip::ReadStatus::kOk, good, 5},
        {ip::ReadStatus::kOk, no_gateway, 1},
        {ip::ReadStatus::kOk, good, 1}},
       true,
       12,
       5500},
      {"a 0.0.0.0 gateway resets the link-local rounds",
       {{ip::ReadStatus::kOk, link_local, 19},
        {ip::ReadStatus::kOk, no_gateway, 1},
        {ip::ReadStatus::kOk, link_local, 1}},
       false,
       40,
       19500},
      {"twenty link-local rounds fail", {{ip::ReadStatus::kOk, link_local, 1}}, false, 20, 9500},
      {"link-local rounds never count as good",
       {{ip::ReadStatus::kOk, link_local, 5}, {ip::ReadStatus::kOk, good, 1}},
       true,
       11,
       5000},
      {"a read failure ends it",
       {{ip::ReadStatus::kOk, good, 3}, {ip::ReadStatus::kFailed, {}, 1}},
       false,
       4,
       1500},
      {"an interface that is gone ends it", {{ip::ReadStatus::kNotFound, {}, 1}}, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record, clock and fake for each case, so no queued event or answer carries over.
    TearDown();
    SetUp();
    for (const Answer& a : c.answers) {
      // Each answer is queued `times` times, in order.
      for (int i = 0; i < a.times; ++i) source_->pushAddresses(a.status, a.value);
    }
    init();
    EXPECT_EQ(runCheck(), c.elapsed_ms);
    EXPECT_EQ(posted(), c.event);
    EXPECT_EQ(source_->addressReads(), c.reads);
    // Whatever the outcome, the running mark is cleared once the check has decided.
    EXPECT_EQ(dev_->ip->ipCheckRunning.load(), 0);
  }
}

// Every read shows no address, so only noLease can end the check. The expected 1000 ms (three
// reads, two rounds) matches noLease being asked once per round and first saying true on its third
// call.
TEST_F(NicIpTest, TheCheckEndsWhenTheClientGetsNoLeaseOrTheConnectionEnds) {
  source_->pushAddresses(ip::ReadStatus::kOk, noAddress());
  int rounds = 0;
  IpOps ops;
  ops.noLease = [&] { return ++rounds >= 3; };
  init(ops);
  EXPECT_EQ(runCheck(), 1000);
  EXPECT_FALSE(posted());

  // Leaving M_CONNECTED between two rounds: nothing is posted either.
  source_->pushAddresses(ip::ReadStatus::kOk,
                         Fake::addresses("198.18.20.57", "255.255.255.0", "198.18.20.1"));
  init();
  ASSERT_EQ(NIC_IPAcquisitionCheck(*dev_), 0);
  // A second start while the first check still runs is refused.
  EXPECT_EQ(NIC_IPAcquisitionCheck(*dev_), -1);  // one check at a time
  ASSERT_TRUE(eventually([&] { return clock_.waiterCount() == 1; }));
  // Waiting until the thread sleeps, then leaving M_CONNECTED before the round ends: on waking the
  // check stops even though the address it would read is good.
  dev_->fsm(FsmMachine::kMain).curState = M_OPEN_ON;
  clock_.advance(kIpCheckRound);
  dev_->ipCheckThread.thread.join();
  EXPECT_FALSE(posted());
}

// Release and renew are scripted: each records its name and may be held until the test lets
// it go.
class Jobs {
 public:
  // Only useIpRelease, release, renew, stopClient and forgetLease are filled. init adds the
  // source; startClient and noLease stay empty.
  IpOps ops(int use_ip_release) {
    IpOps o;
    o.useIpRelease = [use_ip_release] { return use_ip_release; };
    o.release = [this](std::string*) { return run("release"); };
    o.renew = [this](std::string*) { return run("renew"); };
    o.stopClient = [this](bool release) {
      std::lock_guard guard(mutex_);
      done_.push_back(release ? "stop+release" : "stop");
    };
    o.forgetLease = [this] {
      std::lock_guard guard(mutex_);
      done_.push_back("forget");
    };
    return o;
  }
  // From now on, every job entering run blocks until letGo.
  void hold() {
    std::lock_guard guard(mutex_);
    held_ = true;
  }
  // True once a release or renew thread has reached the client call and is blocked there.
  bool holding() {
    std::lock_guard guard(mutex_);
    return waiting_ > 0;
  }
  void letGo() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }
  std::vector<std::string> done() {
    std::lock_guard guard(mutex_);
    return done_;
  }

 private:
  // The name is recorded only after the hold is lifted, so done() lists jobs in the order they
  // finished.
  bool run(const char* name) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.wait(lock, [&] { return !held_; });
    --waiting_;
    done_.push_back(name);
    return true;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
  std::vector<std::string> done_;
};

// With DoIPRelease 1, NIC_RenewIp starts a release and marks its renew pending; extra renews asked
// during the release join that one pending mark, giving one renew. With 0 the renew starts at
// once, and any number of renews asked during it give exactly one more.
TEST_F(NicIpTest, ReleaseAndRenewChain) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    int use_ip_release;
    int extra_renews;  // renews asked while the first job is held
    Names expected;
  };
  const Case cases[] = {
      {"renew indication with DoIPRelease 1: release, then renew", 1, 0, {"release", "renew"}},
      {"renew indication with DoIPRelease 0: renew only", 0, 0, {"renew"}},
      {"renews asked during a release run once, right after it", 1, 3, {"release", "renew"}},
      {"a renew asked during a renew runs once more", 0, 2, {"renew", "renew"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Jobs jobs;
    init(jobs.ops(c.use_ip_release));
    jobs.hold();
    NIC_RenewIp(*dev_);
    ASSERT_TRUE(eventually([&] { return jobs.holding(); }));
    // The record's DHCP-running flag stays at 1 for the whole held job.
    EXPECT_EQ(dev_->dhcpThreadRunning.load(), 1);
    // A connect is refused meanwhile (it checks this flag), and so is a second release.
    EXPECT_EQ(NIC_ReqIPRelease(*dev_), -1);
    EXPECT_EQ(NIC_ReqFastIPRelease(*dev_), -1);
    // Each extra renew only marks one pending, so it reports success without starting a thread.
    for (int i = 0; i < c.extra_renews; ++i) EXPECT_EQ(NIC_ReqIPRenew(*dev_), 0);
    jobs.letGo();
    ASSERT_TRUE(eventually([&] { return !dev_->dhcpThread.running.load(); }));
    EXPECT_EQ(jobs.done(), c.expected);
    EXPECT_EQ(dev_->dhcpThreadRunning.load(), 0);
    // After the chain has ended, both the running flag and the pending mark are back to 0.
    EXPECT_EQ(dev_->ip->renewPending.load(), 0);
  }
}

// Nothing is held, so the renew can be asked just as the release is finishing. Across 200 rounds,
// every one must still run the release and then the renew.
TEST_F(NicIpTest, ARenewRacingTheEndOfAReleaseIsNeverLost) {
  for (int round = 0; round < 200; ++round) {
    TearDown();
    SetUp();
    Jobs jobs;
    init(jobs.ops(1));
    ASSERT_EQ(NIC_ReqIPRelease(*dev_), 0);
    ASSERT_EQ(NIC_ReqIPRenew(*dev_), 0);
    ASSERT_TRUE(eventually([&] { return !dev_->dhcpThread.running.load(); }));
    ASSERT_EQ(jobs.done(), (std::vector<std::string>{"release", "renew"})) << round;
  }
}

// For DoIPRelease 1 and 0: NIC_InitDhcpIP forgets the lease, and NIC_InitDhcpLeaseTime stops the
// client (with a release only for 1) and then forgets it again.
TEST_F(NicIpTest, DisconnectStopsTheClientAndDropsTheLease) {
  for (int use : {1, 0}) {
    TearDown();
    SetUp();
    Jobs jobs;
    init(jobs.ops(use));
    NIC_InitDhcpIP(*dev_);
    NIC_InitDhcpLeaseTime(*dev_);
    EXPECT_EQ(jobs.done(),
              (std::vector<std::string>{"forget", use ? "stop+release" : "stop", "forget"}));
  }
}

// A missing interface gives 0 with the texts left empty, while a failed read gives 20.
TEST_F(NicIpTest, InformTexts) {
  struct Case {
    ip::ReadStatus status;
    ip::AdapterAddresses value;
    int result;
    const char* address;
    const char* mask;
    const char* gateway;
  };
  const Case cases[] = {
      {ip::ReadStatus::kOk, Fake::addresses("198.18.20.57", "255.255.255.0", "198.18.20.1"), 0,
       "198.18.20.57", "255.255.255.0", "198.18.20.1"},
      {ip::ReadStatus::kOk, noAddress(), 0, "0.0.0.0", "0.0.0.0", "0.0.0.0"},
      {ip::ReadStatus::kNotFound, {}, 0, "", "", ""},
      {ip::ReadStatus::kFailed, {}, 20, "", "", ""},
  };
  for (const Case& c : cases) {
    // A new fake for each case, so answers queued for one case are never read by the next.
    source_ = std::make_shared<Fake>();
    source_->pushAddresses(c.status, c.value);
    init();
    std::string address, mask, gateway;
    EXPECT_EQ(NIC_GetDHCPInform(*dev_, &address, &mask, &gateway), c.result);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(gateway, c.gateway);
  }

  ip::ResolverInfo resolver;
  // There are three servers, but only the first two appear in the text, joined by a comma.
  resolver.dns = {*ip::parseDottedQuad("198.18.20.1"), *ip::parseDottedQuad("198.18.20.2"),
                  *ip::parseDottedQuad("198.18.20.3")};
  resolver.domain = "wmx.test";
  source_ = std::make_shared<Fake>();
  init();
  source_->pushResolver(ip::ReadStatus::kOk, resolver);
  std::string dns, domain;
  EXPECT_EQ(NIC_GetDNSInform(*dev_, &dns, &domain), 0);
  EXPECT_EQ(dns, "198.18.20.1,198.18.20.2");
  EXPECT_EQ(domain, "wmx.test");

  // This record never went through NIC_IpInit, so it has no IP area, which gives 6.
  StWMDev bare(nullptr, clock_);
  std::string a, m, g;
  EXPECT_EQ(NIC_GetDHCPInform(bare, &a, &m, &g), 6);
}

}  // namespace
}  // namespace wmx::svc
