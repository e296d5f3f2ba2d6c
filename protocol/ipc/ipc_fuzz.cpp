// Feeds arbitrary bytes through the stream splitter of both sides, cut into reads whose sizes
// come from the input, and through every decoder, checking that what decodes encodes back to the
// same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/ipc/ipc_codec.h"
#include "protocol/ipc/ipc_items.h"
#include "protocol/ipc/ipc_splitter.h"

using namespace wmx::protocol::ipc;

namespace {

// Runs every payload decoder over the same bytes. The results are discarded except where
// stored-image and stored-tree pieces are checked.
void decodePayloads(std::span<const uint8_t> d) {
  (void)decodeItems(d);
  (void)decodeConfigItems(d);
  (void)decodeDeviceList(d);
  (void)decodeNetworks(d, kScanResultEntrySize);
  (void)decodeNetworks(d, kVisibleNetworkEntrySize);
  (void)decodeSubscriptions(d);
  (void)decodeRoamingPartners(d);
  (void)decodeLinkStatus(d);
  (void)decodeConnectedNspInfo(d);
  (void)decodeStatistics(d);
  (void)decodeConnectParams(d);
  // The data of a successfully decoded EAP control request is fed on to the init decoder.
  if (auto eap = decodeEapCtrlRequest(d)) (void)decodeEapInit(eap->data);
  (void)decodeEapCtrlAnswer(d);
  (void)decodeSessionInf(d);
  (void)decodeDmcNodeValue(d);
  (void)decodeBaseBoardInfo(d);
  (void)decodeBe32(d);
  for (uint8_t type : {IPC_SET_UICC_PIN_ENABLE, IPC_SET_UICC_PIN_CHANGE, IPC_SET_UICC_PIN_VERIFY,
                       IPC_SET_UICC_PUK}) {
    (void)decodeUiccPinData(type, d);
  }
  (void)decodeDmcFwUpdateResult(d);
  (void)decodeDmcDrmdNode(d);
  (void)decodeDrmdSetNodeData(d);
  (void)decodeDrmdGetNodeData(d);
  (void)decodeStoredImageRequest(d);
  if (auto content = decodeStoredImagePieces(d)) {
    // Reassembled content must never exceed the limit that the decoder enforces.
    if (content->size() > kMaxStoredImage) abort();
  }
  if (auto piece = decodeStoredTreePiece(d)) {
    auto again = encodeStoredTreePiece(*piece);
    // A decoded tree piece must encode back to exactly the input bytes.
    if (!again || *again != std::vector<uint8_t>(d.begin(), d.end())) abort();
  }
}

void split(std::span<const uint8_t> data, Direction dir) {
  StreamSplitter splitter(dir);
  size_t at = 0;
  // Read sizes derive from the input and stay between 1 and 131: a first byte of 10 gives reads of
  // 11, then 78, then 23.
  size_t step = data.empty() ? 1 : data[0] % 97 + 1;
  while (at < data.size()) {
    const size_t n = std::min(step, data.size() - at);
    splitter.feed(data.subspan(at, n));
    at += n;
    step = step * 7 % 131 + 1;
    // After each read, drains every ready result until the splitter needs more bytes; results that
    // are not messages are skipped.
    for (auto r = splitter.next(); r.status != StreamSplitter::Status::kNeedMore;
         r = splitter.next()) {
      if (r.status != StreamSplitter::Status::kMessage) continue;
      Decoded d = decodeMessage(r.bytes, dir);
      if (d.status == DecodeStatus::kOk) {
        auto again = encodeMessage(d.message);
        // Any message that decodes with kOk must re-encode byte for byte.
        if (!again || *again != r.bytes) abort();
      }
      // kBadSize messages still carry their payload, so it is decoded as well.
      if (d.status == DecodeStatus::kOk || d.status == DecodeStatus::kBadSize) {
        decodePayloads(d.message.data);
      }
    }
    // The splitter may never hold more than one maximal message plus one read.
    if (splitter.buffered() > kHeadSize + splitter.maxLength() + 131) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  // The same bytes are run as each side's input in turn, then as a bare payload.
  split(bytes, Direction::kToService);
  split(bytes, Direction::kToClient);
  decodePayloads(bytes);
  return 0;
}
