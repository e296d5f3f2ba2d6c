#include "protocol/ipc/ipc_splitter.h"

#include <gtest/gtest.h>

#include "protocol/ipc/ipc_codec.h"
#include "protocol/ipc/ipc_test_util.h"

namespace wmx::protocol::ipc {
namespace {

using testing::Bytes;
using testing::cat;

std::vector<Bytes> drain(StreamSplitter& s) {
  std::vector<Bytes> out;
  for (auto r = s.next(); r.status == StreamSplitter::Status::kMessage; r = s.next()) {
    out.push_back(std::move(r.bytes));
  }
  return out;
}

// A run of client-bound messages of several layouts, written by hand.
const std::vector<Bytes> kToClient = {
    {0x85, 0x0D, 0x00, 0x05, 0x07, 0x00, 0x2A, 0x00, 0x00},
    {0x85, 0x08, 0x00, 0x04, 0x00, 0x2A, 0x06, 0x03},
    {0x85, 0x0E, 0x00, 0x01, 0x01},
    {0x85, 0x26, 0x00, 0x02, 0x00, 0x2A},
    {0x85, 0x07, 0x00, 0x08, 0x0D, 0x00, 0x2A, 0x09, 0x00, 0x02, 0x07, 0x05},
    {0x86, 0x05, 0x00, 0x02, 0x00, 0x2A},
};

Bytes joined(const std::vector<Bytes>& messages) {
  Bytes out;
  for (const auto& m : messages) out.insert(out.end(), m.begin(), m.end());
  return out;
}

// Split at every byte offset, and fed whole or byte by byte, the stream yields the same messages.
TEST(StreamSplitterTest, EverySplitYieldsTheSameMessages) {
  const Bytes stream = joined(kToClient);
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    StreamSplitter s(Direction::kToClient);
    s.feed(std::span(stream).first(cut));
    auto got = drain(s);
    s.feed(std::span(stream).subspan(cut));
    for (auto& m : drain(s)) got.push_back(std::move(m));
    EXPECT_EQ(got, kToClient);
    EXPECT_EQ(s.buffered(), 0u);
  }
  StreamSplitter s(Direction::kToClient);
  std::vector<Bytes> got;
  for (uint8_t b : stream) {
    s.feed(std::span(&b, 1));
    for (auto& m : drain(s)) got.push_back(std::move(m));
  }
  EXPECT_EQ(got, kToClient);
}

// 1 to 3 bytes of a head are kept for the next read, not thrown away.
TEST(StreamSplitterTest, PartialHeadIsKept) {
  StreamSplitter s(Direction::kToService);
  s.feed(Bytes{0x05, 0x00, 0x00});
  EXPECT_EQ(s.next().status, StreamSplitter::Status::kNeedMore);
  EXPECT_EQ(s.buffered(), 3u);
  s.feed(Bytes{0x03, 0x07, 0x00, 0x2A, 0x85});
  EXPECT_EQ(drain(s), (std::vector<Bytes>{{0x05, 0x00, 0x00, 0x03, 0x07, 0x00, 0x2A}}));
  EXPECT_EQ(s.buffered(), 1u);
}

// Unknown identifiers and categories cost only themselves: the messages behind them arrive.
TEST(StreamSplitterTest, UnknownMessagesAreSkippedByLength) {
  const Bytes open = {0x05, 0x00, 0x00, 0x03, 0x07, 0x00, 0x2A};
  const Bytes unknown_id = {0x05, 0x99, 0x00, 0x03, 0x08, 0x00, 0x2A};
  const Bytes bad_category = {0x01, 0x00, 0x00, 0x02, 0xAA, 0xBB};
  const Bytes wrong_direction = {0x85, 0x0E, 0x00, 0x01, 0x01};
  const Bytes close = {0x05, 0x01, 0x00, 0x03, 0x09, 0x00, 0x2A};
  StreamSplitter s(Direction::kToService);
  s.feed(cat({open, unknown_id, bad_category, wrong_direction, close}));
  std::vector<DecodeStatus> statuses;
  std::vector<uint16_t> handled;
  for (const Bytes& m : drain(s)) {
    Decoded d = decodeMessage(m, Direction::kToService);
    statuses.push_back(d.status);
    if (d.status == DecodeStatus::kOk) handled.push_back(d.message.id);
  }
  EXPECT_EQ(statuses,
            (std::vector<DecodeStatus>{DecodeStatus::kOk, DecodeStatus::kUnknownIdentifier,
                                       DecodeStatus::kUnknownCategory,
                                       DecodeStatus::kUnknownIdentifier, DecodeStatus::kOk}));
  EXPECT_EQ(handled, (std::vector<uint16_t>{IPC_REQ_DEVICE_OPEN, IPC_REQ_DEVICE_CLOSE}));
}

// Each side frames the largest message the other side may send, even split over several reads of
// 8192 or 16384 bytes; one byte of length more is a framing error that drops the buffer, after
// which the next read starts afresh.
TEST(StreamSplitterTest, LargestMessagesAndFramingErrors) {
  struct Case {
    Direction dir;
    Bytes message;
    size_t read;
  };
  const Case cases[] = {
      {Direction::kToService, *encodeWriteHci(0x2A, Bytes(kMaxWriteHciPacket, 1)), 8192},
      {Direction::kToClient, *encodeIndication(IPC_IND_HCI, 0x2A, Bytes(kMaxIndHciPacket, 2)),
       16384},
  };
  for (const Case& c : cases) {
    StreamSplitter s(c.dir);
    const Bytes stream = cat({c.message, c.message});
    for (size_t at = 0; at < stream.size(); at += c.read) {
      s.feed(std::span(stream).subspan(at, std::min(c.read, stream.size() - at)));
    }
    EXPECT_EQ(drain(s), (std::vector<Bytes>{c.message, c.message}));

    const uint16_t too_long = static_cast<uint16_t>(s.maxLength() + 1);
    s.feed(Bytes{0x85, 0x10, static_cast<uint8_t>(too_long >> 8), static_cast<uint8_t>(too_long),
                 0x00, 0x2A, 0x01});
    auto r = s.next();
    EXPECT_EQ(r.status, StreamSplitter::Status::kFramingError);
    EXPECT_EQ(r.head.length, too_long);
    EXPECT_EQ(s.buffered(), 0u);
    s.feed(Bytes{0x85, 0x17, 0x00, 0x01, 0x05});
    EXPECT_EQ(drain(s), (std::vector<Bytes>{{0x85, 0x17, 0x00, 0x01, 0x05}}));
  }
}

}  // namespace
}  // namespace wmx::protocol::ipc
