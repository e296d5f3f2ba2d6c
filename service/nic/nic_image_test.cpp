// The image transfers and the stored images against the emulated modem's store, on a simulated
// clock: round trips of every type, the block-end markers, the codes of each fault, the single
// recovery, a requester that gives up while the thread still waits, and a device that goes away
// during a transfer.
#include "service/nic/nic_image.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "emulator/image_store.h"
#include "protocol/hci/builders.h"
#include "protocol/hci/message.h"
#include "protocol/hci/vendor.h"
#include "protocol/nvimage/default_tree.h"
#include "protocol/nvimage/stored_image.h"
#include "protocol/nvimage/transfer.h"
#include "protocol/oid/oid_codes.h"
#include "protocol/oid/records.h"
#include "service/core/fsm_event.h"
#include "service/core/settings.h"
#include "service/core/wmdev.h"
#include "service/nic/nic.h"
#include "service/nic/nic_channel.h"
#include "tests/support/eventually.h"

namespace wmx::svc {
namespace {

namespace fs = std::filesystem;
namespace hci = protocol::hci;
namespace nv = protocol::nvimage;
namespace oid = protocol::oid;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;
using wmx::test::eventually;

constexpr nv::MacAddress kMac = {0x00, 0x1e, 0x31, 0x0a, 0x0b, 0x0c};

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Printable bytes that no compressor shrinks much.
Bytes noiseText(size_t n, uint32_t seed) {
  Bytes out(n);
  for (uint8_t& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>('!' + (seed >> 16) % 90);
  }
  return out;
}

std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// The emulated modem's store as the device's modem: every message the service writes is
// answered at once on the writing thread, the answers going through the receive path as the
// indication thread hands them over; delayed answers when the test runs the store's timers.
class StoreModem : public emu::MessageSink {
 public:
  StoreModem(const emu::StoreConfig& config, platform::Clock& clock)
      : store_(config, kMac, clock, &error_) {}

  void attach(NicArea* nic) { nic_ = nic; }

  int write(std::span<const uint8_t> message) {
    std::vector<Bytes> answers;
    {
      std::lock_guard lock(mutex_);
      written_.emplace_back(message.begin(), message.end());
      std::optional<hci::Head> head = hci::readHead(message);
      if (!head) return -1;
      emu::Message m{head->code, Bytes(message.begin() + hci::kHeadSize, message.end())};
      if (store_.handles(m.type)) store_.onHostMessage(m, *this);
      if (keep_tree_) store_.setStored(nv::kImageTree, *keep_tree_);
      answers.swap(answers_);
    }
    deliver(answers);
    return static_cast<int>(message.size() + 4);
  }

  void runTimers() {
    std::vector<Bytes> answers;
    {
      std::lock_guard lock(mutex_);
      store_.runTimers(*this);
      answers.swap(answers_);
    }
    deliver(answers);
  }

  // MessageSink, under mutex_.
  void sendToHost(uint16_t type, std::span<const uint8_t> value) override {
    answers_.push_back(*hci::buildMessage(type, value));
  }

  template <typename F>
  auto with(F f) {
    std::lock_guard lock(mutex_);
    return f(store_);
  }
  bool arm(const std::string& fault) {
    return with([&](emu::ImageStore& s) { return s.arm(fault); });
  }
  Bytes stored(uint16_t type) {
    return with([&](emu::ImageStore& s) { return s.stored(type); });
  }
  void setStored(uint16_t type, Bytes bytes) {
    with([&](emu::ImageStore& s) {
      s.setStored(type, bytes);
      return 0;
    });
  }
  // Every tree written is put back to `bytes` (a store that cannot keep a new tree).
  void keepTree(Bytes bytes) {
    std::lock_guard lock(mutex_);
    keep_tree_ = std::move(bytes);
  }
  std::vector<Bytes> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  const std::string& error() const { return error_; }

 private:
  void deliver(const std::vector<Bytes>& answers) {
    for (const Bytes& a : answers) {
      if (nic_) NIC_RcvHCIPacket(*nic_, a);
    }
  }

  std::string error_;
  std::mutex mutex_;
  emu::ImageStore store_;
  std::vector<Bytes> answers_;
  std::vector<Bytes> written_;
  std::optional<Bytes> keep_tree_;
  NicArea* nic_ = nullptr;
};

// One opened device whose modem is the store; traces are kept.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUpWith({}); }

  void SetUpWith(emu::StoreConfig config) {
    modem_ = std::make_unique<StoreModem>(config, clock_);
    ASSERT_EQ(modem_->error(), "");
    dev_ = StWMDev::create(nullptr, clock_);
    oid::DeviceInformation info;
    info.mac = kMac;
    oid::Subscription sub;
    sub.home_nsp_id = {0, 0, 1};
    info.subscriptions.push_back(sub);
    dev_->pStDevInform = oid::encodeDeviceInformation(info);
    dev_->opened = 1;
    dev_->openCount = 1;
    dev_->fsm(FsmMachine::kMain).curState = M_OPEN_ON;
    NicHooks hooks;
    hooks.writeHci = [this](std::span<const uint8_t> m) { return modem_->write(m); };
    hooks.trace = [this](const std::string& line) {
      std::lock_guard lock(trace_mutex_);
      lines_.push_back(line);
    };
    hooks.indProvisioning = [this](uint8_t status, uint8_t sub_status) {
      provisioning_.push_back({status, sub_status});
    };
    hooks.scan.queryOid = [this](StWMDev&, uint32_t code, size_t, std::vector<uint8_t>* data) {
      if (code != oid::OID_WIMAX_ENUMERATE_SUBSCRIPTION) return -1;
      oid::Subscription sub;
      sub.home_nsp_id = {0, 0, 7};
      sub.nsps.push_back({{0, 0, 8}, {}});
      *data = oid::encodeSubscriptionList(std::vector<oid::Subscription>{sub});
      return static_cast<int>(data->size());
    };
    NIC_CreateArea(*dev_, std::move(hooks));
    modem_->attach(dev_->nic.get());
    img_ = NIC_ImageArea(*dev_);
    img_->imageIv = [] { return nv::kDefaultImageIv; };
    img_->certsRead = true;
  }

  void TearDown() override {
    if (!dev_) return;
    dev_->nIsOn = 0;
    NIC_WakeImgTrans(*dev_);
    if (dev_->imageTransferThread.thread.joinable()) dev_->imageTransferThread.thread.join();
    NIC_StopPcapLog(*dev_);
  }

  bool traced(const std::string& needle) {
    std::lock_guard lock(trace_mutex_);
    for (const std::string& l : lines_) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  // The running transfer, when its thread waits for the modem with nothing to take.
  std::shared_ptr<StImgTrans> blockedTransfer(uint64_t* looks) {
    std::shared_ptr<StImgTrans> trans;
    {
      std::lock_guard lock(img_->mutex);
      trans = img_->current;
    }
    if (!trans) return nullptr;
    std::lock_guard lock(trans->mutex);
    if (!trans->waiting || !trans->messages.empty()) return nullptr;
    *looks = trans->looks;
    return trans;
  }

  // Moves the clock on, a second at a time, until `done`: only while the transfer thread waits
  // for the modem and `waiters` threads in all wait on the clock (with `transfer` false: whenever
  // they wait), and each time only once the transfer thread has looked at the time again, so no
  // step overtakes a deadline.
  void drive(const std::function<bool()>& done, int waiters = 1, bool transfer = true) {
    while (!done()) {
      uint64_t looks = 0;
      std::shared_ptr<StImgTrans> blocked = transfer ? blockedTransfer(&looks) : nullptr;
      if ((transfer && !blocked) || clock_.waiterCount() < waiters) {
        std::this_thread::yield();
        continue;
      }
      clock_.advance(milliseconds(1000));
      modem_->runTimers();
      while (blocked && !done()) {
        std::lock_guard lock(blocked->mutex);
        if (blocked->looks != looks || !blocked->waiting) break;
      }
    }
  }

  // One transfer on the thread, without a requester: its result once the thread ended.
  int transfer(int direction, uint16_t type, Bytes data = {}) {
    trans_ = std::make_shared<StImgTrans>(clock_);
    trans_->direction = direction;
    trans_->type = type;
    trans_->buffer = std::move(data);
    EXPECT_EQ(NIC_RunImgDUThread(*dev_, trans_), 0);
    drive([&] { return trans_->done.isSet(); });
    dev_->imageTransferThread.thread.join();
    return trans_->result.load();
  }

  // The messages of `code` the service wrote.
  std::vector<Bytes> sent(uint16_t code) {
    std::vector<Bytes> out;
    for (const Bytes& m : modem_->written()) {
      if (hci::be16(m.data()) == code) out.push_back(m);
    }
    return out;
  }

  platform::SimulatedClock clock_;
  std::unique_ptr<StoreModem> modem_;
  std::shared_ptr<StWMDev> dev_;
  std::shared_ptr<NicImageArea> img_;
  std::shared_ptr<StImgTrans> trans_;
  std::mutex trace_mutex_;
  std::vector<std::string> lines_;
  std::vector<std::pair<uint8_t, uint8_t>> provisioning_;
};

TEST_F(ImageTest, EveryTypeMakesTheRoundTrip) {
  const Bytes tree = text(
      "<MgmtTree><VerDTD>1.2</VerDTD><Node><NodeName>WiMAX</NodeName></Node>"
      "</MgmtTree>\n");
  ASSERT_EQ(NIC_WriteXMLToNV(*dev_, tree), 0);
  std::vector<uint8_t> back;
  EXPECT_EQ(NIC_GetXMLFromNV(*dev_, &back), static_cast<int>(tree.size()));
  EXPECT_EQ(back, tree);
  // A caller's buffer: large enough, and one byte short.
  EXPECT_EQ(NIC_GetXMLFromNV(*dev_, &back, tree.size()), static_cast<int>(tree.size()));
  EXPECT_EQ(NIC_GetXMLFromNV(*dev_, &back, tree.size() - 1), -1);
  EXPECT_TRUE(traced("Return buffer size is too short"));

  for (int type : {257, 258, 259, 260, 262}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(NIC_GetCertificate(*dev_, type), 0);
    EXPECT_EQ(NIC_CertStore(*dev_, type), emu::defaultStoreContent(static_cast<uint16_t>(type)));
  }
  EXPECT_GT(emu::defaultStoreContent(262).size(), nv::kMaxCertPayload);
  EXPECT_EQ(NIC_GetCertificate(*dev_, 261), -1);
  EXPECT_TRUE(traced("[NIC_GetCertificate]Unknown cert type [261]"));

  // The EAP parameters read as an image of their own.
  ASSERT_EQ(transfer(kImgUpload, nv::kImageEapParams), 0);
  const Bytes stored(trans_->buffer.begin(), trans_->buffer.begin() + trans_->nResultBufSize);
  nv::DecodedImage params =
      nv::decodeStoredImage(nv::kImageEapParams, *NIC_ImageCipher(*dev_), stored);
  EXPECT_EQ(params.content, emu::defaultStoreContent(nv::kImageEapParams));
}

// What reached the modem's store is checked with the outside tools: every block deciphered on
// its own by `openssl enc -d`, the payload inflated by `gzip -d`.
TEST_F(ImageTest, WrittenTreeReadsWithOpensslAndGzip) {
  std::string pattern = (fs::temp_directory_path() / "nic_image_test.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  auto run = [&](const std::string& command) {
    int status = std::system(("cd '" + dir.string() + "' && " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  auto put = [&](const std::string& name, std::span<const uint8_t> data) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
  };
  auto get = [&](const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  };

  std::string_view xml = nv::defaultTreeXml();
  ASSERT_EQ(NIC_WriteXMLToNV(*dev_, text(xml)), 0);
  const Bytes stored = modem_->stored(nv::kImageTree);
  ASSERT_EQ(stored.size() % 16, 0u);

  put("mac", kMac);
  ASSERT_EQ(run("openssl dgst -sha1 -binary mac > key"), 0);
  Bytes key = get("key");
  key.resize(24, 0);
  for (size_t i = 0; i < stored.size() / 16; ++i) {
    put("in." + std::to_string(i), std::span(stored).subspan(i * 16, 16));
  }
  ASSERT_EQ(run("for i in $(seq 0 " + std::to_string(stored.size() / 16 - 1) +
                "); do openssl enc -d -aes-192-cbc -nopad -K " + hex(key) + " -iv " +
                hex(nv::kDefaultImageIv) + " -in in.$i -out out.$i || exit 1; done"),
            0);
  Bytes plain;
  for (size_t i = 0; i < stored.size() / 16; ++i) {
    Bytes block = get("out." + std::to_string(i));
    plain.insert(plain.end(), block.begin(), block.end());
  }
  ASSERT_EQ(plain.size(), stored.size());
  const size_t length = hci::be32(plain.data());
  ASSERT_LE(length + 4, plain.size());
  EXPECT_EQ(nv::roundUpToBlock(length + 4), stored.size());
  EXPECT_TRUE(
      std::all_of(plain.begin() + 4 + length, plain.end(), [](uint8_t b) { return b == 0; }));
  put("tree.gz", std::span(plain).subspan(4, length));
  ASSERT_EQ(run("gzip -d tree.gz"), 0);
  EXPECT_EQ(get("tree"), text(xml));
  fs::remove_all(dir);
}

TEST_F(ImageTest, BlockEndMarkersFollowEach131072Bytes) {
  struct Case {
    size_t size;
    int markers;
  };
  for (const Case c : {Case{131072, 1}, Case{131073, 2}}) {
    SCOPED_TRACE(c.size);
    SetUpWith({});
    Bytes data = noiseText(c.size, 3);
    ASSERT_EQ(transfer(kImgDownload, nv::kImageTree, data), 0);
    EXPECT_EQ(modem_->stored(nv::kImageTree), data);
    // The messages in order: no chunk follows the first marker for 131072 bytes; one does for
    // 131073.
    int markers = 0;
    int chunks_after_first_marker = 0;
    for (const Bytes& m : sent(hci::CMD_EVT_DOWNLOAD_IMAGE)) {
      if (m.size() == hci::kHeadSize + 6) {
        ++markers;
      } else if (markers > 0) {
        ++chunks_after_first_marker;
      }
    }
    EXPECT_EQ(markers, c.markers);
    EXPECT_EQ(chunks_after_first_marker, c.markers - 1);
    TearDown();
  }
}

// Each fault of the modem gives its code; an upload that fails tells the modem with the code as
// the status of its last acknowledgement.
TEST_F(ImageTest, FaultsGiveTheirCodes) {
  struct Case {
    const char* name;
    const char* fault;
    int direction;
    size_t size;  // of a download
    int code;
  };
  const Case cases[] = {
      {"chunk unanswered", "no-answer chunk", kImgDownload, 3000, -1},
      {"only chunk unanswered", "no-answer chunk", kImgDownload, 1000, -1},
      {"chunk at another offset", "wrong-offset chunk", kImgDownload, 3000, -2},
      // The receive path keeps tree acknowledgements only: another type's is not this transfer's.
      {"chunk acknowledged for another type", "wrong-type chunk", kImgDownload, 3000, -1},
      {"chunk refused by the modem", "bad-status=7 chunk", kImgDownload, 3000, 7},
      {"final status missing", "no-answer block-end", kImgDownload, 3000, -5},
      {"final status at another offset", "wrong-offset block-end", kImgDownload, 3000, -6},
      {"final status refused", "bad-status=9 block-end", kImgDownload, 3000, 9},
      {"inner status missing", "no-answer block-end", kImgDownload, 131073, -1},
      {"inner status late", "late=85000 block-end", kImgDownload, 131073, -2},
      {"final status late", "late=85000 block-end", kImgDownload, 3000, -5},
      {"final status late but in time", "late=70000 block-end", kImgDownload, 3000, 0},
      {"upload packet unanswered", "no-answer upload count=1", kImgUpload, 0, -1},
      {"upload packet at another offset", "wrong-offset upload", kImgUpload, 0, -2},
      {"upload packet of another type", "wrong-type upload", kImgUpload, 0, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpWith({});
    ASSERT_TRUE(modem_->arm(c.fault));
    const uint16_t type = c.direction == kImgDownload ? nv::kImageTree : nv::CERT_TYPE_DEVICE;
    EXPECT_EQ(transfer(c.direction, type, noiseText(c.size, 5)), c.code);
    if (c.direction == kImgUpload) {
      std::vector<Bytes> acks = sent(hci::CMD_EVT_UPLOAD_IMAGE_STATUS);
      ASSERT_FALSE(acks.empty());
      auto last = hci::decodeUploadImageStatus(std::span(acks.back()).subspan(hci::kHeadSize));
      ASSERT_TRUE(last);
      EXPECT_EQ(last->status, c.code);
    }
    TearDown();
  }

  // An image larger than the type's buffer, and a tree the size query cannot size.
  SetUpWith({});
  modem_->setStored(nv::CERT_TYPE_DEVICE, noiseText(4112, 1));
  EXPECT_EQ(transfer(kImgUpload, nv::CERT_TYPE_DEVICE), -99);
  EXPECT_TRUE(traced("Target buf size is too short"));
  ASSERT_TRUE(modem_->arm("wrong-offset size"));
  EXPECT_EQ(transfer(kImgUpload, nv::kImageTree), -99);
  EXPECT_TRUE(traced("[NIC_GetImgSizeFromNV]Invalid Image_Cmd_Status payload size[9]"));
  modem_->setStored(nv::kImageTree, noiseText(nv::kMaxStoredTreeSize + 1, 1));
  EXPECT_EQ(transfer(kImgUpload, nv::kImageTree), -99);
  EXPECT_EQ(transfer(kImgUpload, 0x0107), -91);
}

TEST_F(ImageTest, EmptyImagesAndSmallOutputs) {
  // The modem holds no such certificate: its first packet is the end.
  modem_->setStored(nv::CERT_TYPE_CRT1, {});
  ASSERT_EQ(transfer(kImgUpload, nv::CERT_TYPE_CRT1), 0);
  EXPECT_EQ(trans_->nResultBufSize, 0u);
  EXPECT_TRUE(sent(hci::CMD_EVT_UPLOAD_IMAGE_STATUS).empty());
  EXPECT_EQ(NIC_GetCertificate(*dev_, nv::CERT_TYPE_CRT1), 0);
  EXPECT_FALSE(NIC_CertStore(*dev_, nv::CERT_TYPE_CRT1));

  // DecryptData needs whole blocks of room and writes nothing otherwise.
  const Bytes data(17, 0x5A);
  Bytes out(17, 0xEE);
  EXPECT_EQ(DecryptData(*dev_, data, out), -1);
  EXPECT_EQ(out, Bytes(17, 0xEE));
  EXPECT_TRUE(traced("[DecryptData]Invalid nDstLen[17] need[32]"));
  out.assign(32, 0xEE);
  EXPECT_EQ(DecryptData(*dev_, data, out), 0);
}

TEST_F(ImageTest, StoredTreeForms) {
  const nv::ImageCipher cipher(kMac, nv::kDefaultImageIv);
  Bytes junk = {0, 0, 0, 20};  // L = 20, then bytes that are not gzip
  Bytes rest = noiseText(20, 9);
  junk.insert(junk.end(), rest.begin(), rest.end());
  const Bytes undecompressable = nv::encipher(cipher, junk);
  const Bytes plain = text("<?xml version=\"1.0\"?><MgmtTree></MgmtTree>\n");
  Bytes long_payload = {0, 0, 0x10, 0x01};  // L = 4097 in a container of its size
  Bytes filler = noiseText(4097, 2);
  long_payload.insert(long_payload.end(), filler.begin(), filler.end());
  const Bytes bad_length = nv::encipher(cipher, long_payload);
  struct Case {
    const char* name;
    Bytes stored;
    int result;
    Bytes text;
  };
  const Case cases[] = {
      {"plain text tree", plain, static_cast<int>(plain.size()), plain},
      {"old style beginning with <Mgmt", text("<MgmtTree></MgmtTree>"), -1, {}},
      {"shorter than 6 bytes", text("<a/>"), -1, {}},
      {"L over 4096", bad_length, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    modem_->setStored(nv::kImageTree, c.stored);
    std::vector<uint8_t> back;
    EXPECT_EQ(NIC_GetXMLFromNV(*dev_, &back), c.result);
    if (c.result >= 0) {
      EXPECT_EQ(back, c.text);
    }
  }
  EXPECT_TRUE(traced("[NIC_GetXMLFromNV]Old style XML!! "));
  EXPECT_TRUE(traced("[NIC_GetXMLFromNV]We found old style XML "));
  EXPECT_TRUE(traced("[NIC_GetXMLFromNV]Invalid nDataLen!! [1001/4097]"));

  // An undecompressable tree is replaced by the default once, and the default read back.
  modem_->setStored(nv::kImageTree, undecompressable);
  std::vector<uint8_t> back;
  std::string_view xml = nv::defaultTreeXml();
  EXPECT_EQ(NIC_GetXMLFromNV(*dev_, &back), static_cast<int>(xml.size()));
  EXPECT_EQ(back, text(xml));
  EXPECT_EQ(modem_->with([](emu::ImageStore& s) { return s.downloadsCommitted(); }), 1);
  EXPECT_EQ(provisioning_, (std::vector<std::pair<uint8_t, uint8_t>>{{1, 0}}));
  // The recovery took the modem's subscriptions into the information block.
  auto info = oid::decodeDeviceInformation(SVC_DevInform(*dev_));
  ASSERT_TRUE(info);
  ASSERT_EQ(info->subscriptions.size(), 1u);
  EXPECT_EQ(info->subscriptions[0].home_nsp_id, (oid::NspId{0, 0, 7}));

  // A store that keeps the bad tree: one recovery, then the read gives up.
  modem_->keepTree(undecompressable);
  modem_->setStored(nv::kImageTree, undecompressable);
  EXPECT_EQ(NIC_GetXMLFromNV(*dev_, &back), -1);
  EXPECT_EQ(modem_->with([](emu::ImageStore& s) { return s.downloadsCommitted(); }), 2);
  EXPECT_TRUE(traced("the default tree does not read back either"));
}

TEST_F(ImageTest, TreesReadingWouldRefuseAreNeverSent) {
  const Bytes before = modem_->stored(nv::kImageTree);
  EXPECT_EQ(NIC_WriteXMLToNV(*dev_, noiseText(6000, 4)), -1);  // compresses past 4096
  EXPECT_EQ(NIC_WriteXMLToNV(*dev_, Bytes(131073, 'a')), -1);  // inflates past 131072
  EXPECT_EQ(NIC_WriteXMLToNV(*dev_, Bytes{}), -1);
  EXPECT_TRUE(sent(hci::CMD_EVT_DOWNLOAD_IMAGE).empty());
  EXPECT_EQ(modem_->stored(nv::kImageTree), before);

  // A failed download is a failed write, never reported as written.
  ASSERT_TRUE(modem_->arm("bad-status=3 block-end"));
  EXPECT_EQ(NIC_WriteXMLToNV(*dev_, text("<a/>")), -1);
  EXPECT_TRUE(traced("[NIC_WriteXMLToNV] download failed [3]"));
}

// The requester's wait (21000 ms) ends while the thread still waits for the block-end status
// (80000 ms): the requester gives up and clears its flag, a new request finds the thread still
// running and is refused, and the late status then ends the thread, which alone held the buffer.
TEST_F(ImageTest, RequesterGivesUpWhileTheThreadWaitsForTheLateAnswer) {
  ASSERT_TRUE(modem_->arm("late=60000 block-end"));
  const Bytes tree = text("<MgmtTree>late</MgmtTree>");
  auto writer = std::async(std::launch::async, [&] { return NIC_WriteXMLToNV(*dev_, tree); });
  drive([&] { return writer.wait_for(milliseconds(0)) == std::future_status::ready; }, 2);
  EXPECT_EQ(writer.get(), -1);
  EXPECT_TRUE(traced("[NIC_WriteXMLToNV] wait time out "));
  EXPECT_FALSE(img_->nImgProcRunning.load());
  ASSERT_TRUE(dev_->imageTransferThread.running.load());

  // Another request while the thread runs: refused, the running transfer untouched.
  EXPECT_EQ(NIC_GetCertificate(*dev_, nv::CERT_TYPE_DEVICE), -1);
  EXPECT_TRUE(traced("[NIC_RunImgDUThread]DUThread already running "));
  EXPECT_FALSE(img_->nImgProcRunning.load());

  drive([&] { return !dev_->imageTransferThread.running.load(); });
  dev_->imageTransferThread.thread.join();
  EXPECT_TRUE(traced("Image download succeed!!"));
  std::vector<uint8_t> back;
  EXPECT_EQ(NIC_GetXMLFromNV(*dev_, &back), static_cast<int>(tree.size()));
  EXPECT_EQ(back, tree);
}

// A request made while another requester's transfer runs is refused at once; the running one
// ends as it would have.
TEST_F(ImageTest, SecondRequesterIsRefusedAndTheRunningOneGoesOn) {
  ASSERT_TRUE(modem_->arm("late=5000 upload"));
  auto reader = std::async(std::launch::async,
                           [&] { return NIC_GetCertificate(*dev_, nv::CERT_TYPE_CRT_LARGE); });
  ASSERT_TRUE(eventually([&] { return clock_.waiterCount() >= 2; }));
  EXPECT_EQ(NIC_GetCertificate(*dev_, nv::CERT_TYPE_DEVICE), -1);
  EXPECT_TRUE(traced("[NIC_GetCertificate]Image process already running "));
  EXPECT_EQ(NIC_WriteXMLToNV(*dev_, text("<a/>")), -1);
  EXPECT_TRUE(img_->nImgProcRunning.load());
  drive([&] { return reader.wait_for(milliseconds(0)) == std::future_status::ready; }, 2);
  EXPECT_EQ(reader.get(), 0);
  EXPECT_EQ(NIC_CertStore(*dev_, nv::CERT_TYPE_CRT_LARGE),
            emu::defaultStoreContent(nv::CERT_TYPE_CRT_LARGE));
  EXPECT_FALSE(NIC_CertStore(*dev_, nv::CERT_TYPE_DEVICE));
}

// The device closes or goes away while the thread waits for the modem: the wait is woken at
// once, the transfer ends with -99 and the requester with -1, long before any bound.
TEST_F(ImageTest, CloseAndUnplugEndTheTransferAtOnce) {
  struct Case {
    const char* name;
    std::function<void(StWMDev&)> leave;
  };
  const Case cases[] = {
      {"last client closes", [](StWMDev& d) { NIC_CheckDeviceClose(d); }},
      {"device stops", [](StWMDev& d) { NIC_StopDevice(d); }},
      {"device goes away",
       [](StWMDev& d) {
         d.nIsOn = 0;
         NIC_Final(d);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpWith({});
    ASSERT_TRUE(modem_->arm("no-answer upload"));
    auto reader = std::async(std::launch::async, [&] {
      std::vector<uint8_t> tree;
      return NIC_GetXMLFromNV(*dev_, &tree);
    });
    ASSERT_TRUE(eventually([&] { return clock_.waiterCount() >= 2; }));
    dev_->openCount = 0;  // NIC_CheckDeviceClose acts on the last close only
    std::atomic<bool> left{false};
    std::thread leaving([&] {
      c.leave(*dev_);
      left = true;
    });
    // The wake ends the thread with no time passing; NIC_StopDevice then lets the threads
    // settle for 2 s of the device's clock.
    ASSERT_TRUE(eventually([&] { return !dev_->imageTransferThread.running.load(); }));
    drive(
        [&] {
          return left.load() && reader.wait_for(milliseconds(0)) == std::future_status::ready;
        },
        1, false);
    leaving.join();
    EXPECT_EQ(reader.get(), -1);
    EXPECT_TRUE(traced("upload of image 100 ended [-99]"));
    TearDown();
  }
}

TEST_F(ImageTest, LogFilesAreCopiedIntoTheDaysFolder) {
  std::string pattern = (fs::temp_directory_path() / "nic_image_root.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  ::setenv("WMX_ROOT", pattern.c_str(), 1);
  EXPECT_EQ(NIC_ReadPcapLog(*dev_), -1);
  EXPECT_TRUE(traced("[NIC_ReadPcapLog] FW is not embedded eap version"));
  dev_->embeddedEap = 1;
  ASSERT_EQ(NIC_ReadPcapLog(*dev_), 0);
  ASSERT_TRUE(eventually([&] { return !img_->pcapRunning.load(); }));
  NIC_StopPcapLog(*dev_);
  EXPECT_TRUE(traced("[NIC_ReadCertFileFromRamdisk] Read Cert Image Completed!"));
  std::map<std::string, Bytes> files;
  for (const auto& day : fs::directory_iterator(fs::path(pattern) / "var/log/wmx")) {
    for (const auto& file : fs::directory_iterator(day.path() / "eap")) {
      std::ifstream in(file.path(), std::ios::binary);
      files[file.path().extension()] = Bytes(std::istreambuf_iterator<char>(in), {});
    }
  }
  EXPECT_EQ(files[".pcap"], emu::defaultLogFile("/log/pcap.pcap"));
  EXPECT_EQ(files[".log"], emu::defaultLogFile("/log/dec.log"));
  EXPECT_EQ(dev_->threadRefCount, 0);
  ::unsetenv("WMX_ROOT");
  fs::remove_all(pattern);
}

TEST_F(ImageTest, FirmwareRestartGoesThroughTheConsole) {
  EXPECT_EQ(NIC_ReqFWReset(*dev_), 0);
  std::vector<Bytes> console = sent(hci::CMD_EVT_UART_MESSAGE);
  ASSERT_EQ(console.size(), 2u);
  EXPECT_EQ(Bytes(console[0].begin() + 4, console[0].end()), text("\n"));
  EXPECT_EQ(Bytes(console[1].begin() + 4, console[1].end()), text("reboot\n"));
}

// The vector comes from the registry value when it is 32 hexadecimal digits, else the default.
TEST(ImageIvTest, RegistryValueOrTheDefault) {
  std::string pattern = (fs::temp_directory_path() / "nic_image_iv.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  platform::Registry registry(pattern);
  EXPECT_EQ(NIC_ReadImageIv(registry), nv::kDefaultImageIv);
  const struct {
    const char* text;
    nv::ImageIv iv;
  } rows[] = {
      {"000102030405060708090A0B0C0D0E0F", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"000102030405060708090a0b0c0d0e", nv::kDefaultImageIv},
      {"not a vector", nv::kDefaultImageIv},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(registry.createKey(kWiMaxKey), platform::ERROR_SUCCESS);
    ASSERT_EQ(registry.setString(kWiMaxKey, kImageIvValue, row.text), platform::ERROR_SUCCESS);
    EXPECT_EQ(NIC_ReadImageIv(registry), row.iv) << row.text;
  }
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace wmx::svc
