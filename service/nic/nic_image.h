#pragma once

// Configuration transfer with the modem: the image transfer thread and its state, the stored
// images the service reads and writes through it (certificates, the management tree), the
// modem's two log files and the firmware restart.
//
// Three threads meet in a transfer: the requester (a machine's, an IPC reader's or an OMA-DM
// thread), the transfer thread, and the indication thread whose receive path stores every image
// message in the transfer and wakes it. The transfer's state (`StImgTrans`) is shared by the
// three through std::shared_ptr: a requester that stops waiting lets go of its reference and the
// thread keeps its own, so the buffer is released once, after the thread has ended. One transfer
// runs per device: the requester that claims the image-process flag (`ImgProcessClaim`) is the
// only one that clears it.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/sync/event.h"
#include "protocol/hci/vendor.h"
#include "protocol/nvimage/cipher.h"
#include "service/nic/nic.h"

namespace wmx::svc {

struct StWMDev;
struct NicArea;

// Directions of a transfer (`StImgTrans::direction`).
inline constexpr int kImgDownload = 0;
inline constexpr int kImgUpload = 1;

// Bounds of the transfer's waits and of the requesters' waits for a whole transfer.
inline constexpr std::chrono::milliseconds kImgMessageWait{10000};
inline constexpr std::chrono::milliseconds kImgBlockEndWait{80000};
inline constexpr std::chrono::milliseconds kImgSizeWait{11000};
inline constexpr std::chrono::milliseconds kImgReadWait{11000};
inline constexpr std::chrono::milliseconds kImgWriteWait{21000};
// Most image messages a transfer keeps unread; beyond it the oldest is dropped.
inline constexpr size_t kImgMaxQueued = 64;

// The registry value of the stored images' 16-byte vector: REG_SZ of 32 hexadecimal digits
// under "SOFTWARE\WiMax\". Absent: the built-in default (protocol/nvimage kDefaultImageIv).
inline constexpr const char* kImageIvValue = "ImageIV";

// ImgMessage
//
// One image message as the receive path kept it: CMD_EVT_DOWNLOAD_IMAGE_STATUS (type, offset,
// status), CMD_EVT_UPLOAD_IMAGE_RESULT (type, offset, data) or CMD_EVT_UPLOAD_IMAGE_CMD_STATUS
// (its whole payload in `data`).
struct ImgMessage {
  uint16_t code = 0;
  uint16_t type = 0;
  uint32_t offset = 0;
  uint32_t status = 0;
  std::vector<uint8_t> data;
  // An upload packet with more data than kMaxUploadPacketData: kept without its data.
  bool oversize = false;
};

// StImgTrans
//
// One transfer. The requester sets `direction`, `type` and (for a download) `buffer` before the
// thread starts; from then on the thread alone uses `buffer` and `nResultBufSize` until it sets
// `done`, after which the requester may read them. `result` is the transfer's own outcome (0, a
// code of protocol/nvimage, or a status the modem sent).
struct StImgTrans {
  explicit StImgTrans(platform::Clock& clock);

  int direction = kImgUpload;
  uint16_t type = 0;
  std::vector<uint8_t> buffer;
  size_t nResultBufSize = 0;
  std::atomic<int> result{0};
  // Manual-reset; set when the thread has ended.
  platform::Event done;

  // The per-message wake-up: the receive path queues, the thread takes. `woken` is set by a stop
  // or close of the device so that the thread looks at the device again. `waiting` is true while
  // the thread waits for the modem, `looks` counts how often it looked for a message (what a
  // test on a simulated clock watches before it moves the time on).
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<ImgMessage> messages;
  bool woken = false;
  bool waiting = false;
  uint64_t looks = 0;
};

// CertStore
//
// One certificate store: filled by NIC_GetCertificate, kept until the record goes.
struct CertStore {
  uint32_t present = 0;
  uint32_t length = 0;
  std::vector<uint8_t> data;
};

// NicImageArea
//
// The transfer state of one device, kept in its modem-control area.
struct NicImageArea {
  explicit NicImageArea(platform::Clock& clock) : clock(clock) {}
  ~NicImageArea();
  NicImageArea(const NicImageArea&) = delete;
  NicImageArea& operator=(const NicImageArea&) = delete;

  platform::Clock& clock;
  // The image-process-running flag: set by the requester that claimed it, cleared by it alone.
  std::atomic<bool> nImgProcRunning{false};
  // The transfer whose thread runs and receives image messages (none between transfers),
  // the certificate stores and whether they were read since the device was opened; guarded by
  // `mutex`, whose `cv` is notified when the flag is cleared or the stores are read.
  std::mutex mutex;
  std::condition_variable cv;
  std::shared_ptr<StImgTrans> current;
  std::array<CertStore, 5> certs;
  bool certsRead = false;
  // Serialises the start of a transfer thread with the join of the previous one.
  std::mutex threadMutex;
  // The log-file reader thread (NIC_ReadPcapLog).
  std::mutex pcapMutex;
  std::thread pcapThread;
  std::atomic<bool> pcapRunning{false};
  // Where the vector is read; empty: NIC_ReadImageIv with the service's registry.
  std::function<protocol::nvimage::ImageIv()> imageIv;
};

// ImgProcessClaim
//
// A requester's hold on the image-process flag: claimed when made (false when another requester
// holds it), cleared when it goes.
class ImgProcessClaim {
 public:
  explicit ImgProcessClaim(NicImageArea& area);
  ~ImgProcessClaim();
  ImgProcessClaim(const ImgProcessClaim&) = delete;
  ImgProcessClaim& operator=(const ImgProcessClaim&) = delete;

  bool claimed() const { return claimed_; }

 private:
  NicImageArea& area_;
  bool claimed_;
};

// NIC_ImageHooks()
//
// The receive path's side of the transfer (NicHooks::image) for `area`.
ImageTransferHooks NIC_ImageHooks(const std::shared_ptr<NicImageArea>& area);

// NIC_ImageArea()
//
// The device's transfer state, or nullptr without a modem-control area.
std::shared_ptr<NicImageArea> NIC_ImageArea(StWMDev& dev);

// NIC_ImgTransInit()
//
// Releases the transfer's buffer; its length becomes 0.
// A trace line of the image and store code: through the device's NIC area while it has one.
void NIC_ImgTrace(StWMDev& dev, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The device is there, opened and past its initial state.
bool NIC_ImgDeviceUsable(StWMDev& dev);

void NIC_ImgTransInit(StImgTrans& trans);

// NIC_RunImgDUThread()
//
// Starts the device's transfer thread for `trans` (which then receives the image messages).
// Refuses a second thread ("[NIC_RunImgDUThread]DUThread already running \n") and a device that
// is going away. 0 or -1.
int NIC_RunImgDUThread(StWMDev& dev, const std::shared_ptr<StImgTrans>& trans);

// NIC_ImgDUThread()
//
// The transfer thread: checks the device and the type, sizes and fills an upload's buffer or
// sends a download's, then ends the transfer (the thread-running flag, `done`, the device's
// thread-exit event).
void NIC_ImgDUThread(std::shared_ptr<StWMDev> dev, std::shared_ptr<StImgTrans> trans);

// NIC_ImgUpload()
//
// Reads image `type` (0x0100..0x0106) from the modem into `trans.buffer` (its size is the cap);
// `trans.nResultBufSize` becomes the bytes received. 0, or -91, -1, -2 or -99 (see
// protocol/nvimage/transfer.h).
int NIC_ImgUpload(StWMDev& dev, StImgTrans& trans, uint16_t type);

// NIC_ImgDownload()
//
// Sends `data` as image `type` in 1024-byte chunks with a block-end marker after every 131072
// bytes and at the end. 0, or -1, -2, -5, -6, -99 or the modem's status.
int NIC_ImgDownload(StWMDev& dev, StImgTrans& trans, uint16_t type, std::span<const uint8_t> data);

// NIC_GetImgSizeFromNV()
//
// The stored size of image 0x0100 as the modem reports it, or -1.
int64_t NIC_GetImgSizeFromNV(uint16_t type, StWMDev& dev, StImgTrans& trans);

// NIC_WakeImgTrans()
//
// Wakes the running transfer's wait so that it looks at the device again (device stopped,
// closed or going away).
void NIC_WakeImgTrans(StWMDev& dev);

// NIC_RunImgTransfer()
//
// What a requester does once it holds the flag: a fresh transfer of `type` in `direction` (for a
// download with `data`), its thread started, and the wait of `wait` for its end. Returns the
// ended transfer, or nullptr (with `timeout_text` traced when the wait ran out; the thread then
// keeps the transfer until it ends).
std::shared_ptr<StImgTrans> NIC_RunImgTransfer(StWMDev& dev, int direction, uint16_t type,
                                               std::vector<uint8_t> data,
                                               std::chrono::milliseconds wait,
                                               const char* timeout_text);

// NIC_WaitImgIdle()
//
// Waits up to `timeout` until the certificates of the latest open were read and no transfer
// holds the flag. True when that is so.
bool NIC_WaitImgIdle(StWMDev& dev, std::chrono::milliseconds timeout);

// ---- The device cipher -------------------------------------------------------------------------

// NIC_ReadImageIv()
//
// The vector from the registry value kImageIvValue; the default when it is absent or not 32
// hexadecimal digits (traced).
protocol::nvimage::ImageIv NIC_ReadImageIv(platform::Registry& registry);

// NIC_ImageCipher()
//
// The device's cipher: the MAC address of its information block and the vector in use;
// std::nullopt when the block holds no address.
std::optional<protocol::nvimage::ImageCipher> NIC_ImageCipher(StWMDev& dev);

// DecryptData()
//
// Deciphers `data` with the device's cipher into `out`, which must hold `data` rounded up to
// 16 bytes ("[DecryptData]Invalid nDstLen[%d] need[%d] \n" and nothing written otherwise). 0 or
// -1.
int DecryptData(StWMDev& dev, std::span<const uint8_t> data, std::span<uint8_t> out);

// ---- Stored images -----------------------------------------------------------------------------

// NIC_GetCertificate()
//
// Reads certificate `type` (257..260, 262) from the modem into its store. An empty image
// stores nothing. 0 or -1.
int NIC_GetCertificate(StWMDev& dev, int type);

// NIC_CertStore()
//
// A copy of certificate `type`'s store, std::nullopt when it holds none.
std::optional<std::vector<uint8_t>> NIC_CertStore(StWMDev& dev, int type);

// NIC_ClearCertStores()
//
// Empties the certificate stores.
void NIC_ClearCertStores(StWMDev& dev);

// NIC_SetCertificatesRead()
//
// Marks the certificates of this open as read (the end of the reads at device open); cleared
// when the device stops.
void NIC_SetCertificatesRead(StWMDev& dev);

// NIC_GetXMLFromNV()
//
// Reads the management tree. With `size` 0, `text` becomes exactly the tree; otherwise the tree
// must fit `size` bytes. A tree that cannot be decompressed is replaced by the default tree once
// and read again. Returns the tree's length, or -1.
int NIC_GetXMLFromNV(StWMDev& dev, std::vector<uint8_t>* text, size_t size = 0);

// NIC_WriteXMLToNV()
//
// Writes `text` as the stored tree (compressed, enciphered). A tree whose compressed form passes
// what reading accepts is refused before anything is sent. 0 or -1.
int NIC_WriteXMLToNV(StWMDev& dev, std::span<const uint8_t> text);

// NIC_RecoveryToDefaultXML()
//
// Writes the default tree, then takes the modem's subscription list into the device information
// block and tells the clients the provisioning status 1, 0 (`indProvisioning`). 0 or -1.
int NIC_RecoveryToDefaultXML(StWMDev& dev);

// NIC_ReqFWReset()
//
// Restarts the modem's firmware through its console ("\n", then "reboot\n"). 0 or -1.
int NIC_ReqFWReset(StWMDev& dev);

// ---- The modem's log files ---------------------------------------------------------------------

// NIC_ReadPcapLog()
//
// For a modem that runs EAP itself and with "UsePcapLog" on: starts the reader that copies
// "/log/pcap.pcap" and "/log/dec.log" into the day's folder <log>/<date>/eap/. 0 or -1.
int NIC_ReadPcapLog(StWMDev& dev);

// NIC_ReadCertFileFromRamdisk()
//
// Copies the modem's file `path` into "<label>_<time>.<extension>" of the day's eap folder.
// Returns the bytes copied, or -1.
int64_t NIC_ReadCertFileFromRamdisk(StWMDev& dev, const std::string& path, const std::string& label,
                                    const std::string& extension);

// NIC_StopPcapLog()
//
// Waits for the log-file reader to end (the device is going away).
void NIC_StopPcapLog(StWMDev& dev);

}  // namespace wmx::svc
