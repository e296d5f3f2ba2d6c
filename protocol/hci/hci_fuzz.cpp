// Fuzzes the message walker, the item reader in both length forms, the payload decoders and the
// trace line over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/hci/explain.h"
#include "protocol/hci/items.h"
#include "protocol/hci/message.h"
#include "protocol/hci/vendor.h"

using namespace wmx::protocol::hci;

namespace {

void decodePayload(uint16_t code, std::span<const uint8_t> payload) {
  switch (code) {
    case CMD_EVT_DOWNLOAD_IMAGE_STATUS:
      (void)decodeDownloadImageStatus(payload);
      break;
    case CMD_EVT_DOWNLOAD_IMAGE:
      (void)decodeDownloadImage(payload);
      break;
    case CMD_EVT_UPLOAD_IMAGE_REQUEST:
      (void)decodeUploadImageRequest(payload);
      break;
    case CMD_EVT_UPLOAD_IMAGE_RESULT:
      (void)decodeUploadImageResult(payload);
      break;
    case CMD_EVT_UPLOAD_IMAGE_STATUS:
      (void)decodeUploadImageStatus(payload);
      break;
    case CMD_EVT_UPLOAD_IMAGE_CMD:
      (void)decodeUploadImageCmd(payload);
      break;
    case CMD_EVT_UPLOAD_IMAGE_CMD_STATUS:
      (void)decodeUploadImageCmdStatus(payload);
      break;
    case CMD_EVT_UICC_CMD:
      if (auto cmd = decodeUiccCmd(payload)) (void)parseItems(cmd->items);
      break;
    case CMD_EVT_UICC_CMD_RESULT:
      if (auto result = decodeUiccCmdResult(payload)) (void)parseItems(result->items);
      break;
    case CMD_EVT_UICC_STATUS_INDICATION:
      (void)decodeUiccStatusIndication(payload);
      break;
    case CMD_EVT_UICC_EAP_INDICATION:
      (void)decodeUiccEapIndication(payload);
      break;
    case CMD_EVT_NOTI_INDICATION:
      (void)decodeNotiIndication(payload);
      break;
    case CMD_EVT_SET_ARM_CAPABILITY:
    case CMD_EVT_SET_ARM_CAPABILITY_RESULT:
      (void)decodeArmCapability(payload);
      break;
    case CMD_EVT_WIMAX_SF_INDICATION:
      (void)decodeSfIndication(payload);
      break;
    case CMD_EVT_EAP_INFO:
      (void)decodeEapInfo(payload);
      break;
    case CMD_EVT_READ_FILE:
      (void)decodeReadFile(payload);
      break;
    case CMD_EVT_READ_FILE_RESULT:
      (void)decodeReadFileResult(payload);
      break;
    case CMD_EVT_DISCONNECTION_INDICATION:
      (void)decodeDisconnectionIndication(payload);
      break;
    case kConsoleText830D:
    case kConsoleText8333:
      (void)consoleText(payload);
      break;
    case kModemReport8325: {
      ItemList items = parseItems(payload);
      for (const Item& item : items.items) {
        if (item.type == kItemNeighbourInfo) (void)decodeNeighbours(item.value);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> buffer(data, size);
  MessageReader reader(buffer);
  while (auto message = reader.next()) {
    (void)describe(message->bytes);
    (void)carriesSecret(message->bytes);
    (void)parseItems(message->payload, LengthForm::kLong);
    (void)parseItems(message->payload, LengthForm::kShort);
    decodePayload(message->code, message->payload);
    (void)explainMessage(message->bytes);
  }
  (void)explainMessage(buffer);
  (void)parseItems(buffer, LengthForm::kLong);
  (void)describe(buffer);
  return 0;
}
