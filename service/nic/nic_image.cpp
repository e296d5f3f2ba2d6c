// The image transfer: its thread, the upload and download steps with every wait, the size query,
// and the receive path's side that queues each image message for the thread.
#include "service/nic/nic_image.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "protocol/hci/builders.h"
#include "protocol/hci/message.h"
#include "protocol/nvimage/transfer.h"
#include "service/core/fsm_event.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"
#include "service/nic/nic.h"

namespace wmx::svc {

namespace hci = protocol::hci;
namespace nv = protocol::nvimage;
using std::chrono::milliseconds;

namespace {

// The current transfer is read under the area mutex and then filled under its own mutex, so the
// two locks are never held together. With no transfer running, the message is silently dropped.
void queue(NicImageArea& area, ImgMessage message) {
  std::shared_ptr<StImgTrans> trans;
  {
    std::lock_guard lock(area.mutex);
    trans = area.current;
  }
  if (!trans) return;
  {
    std::lock_guard lock(trans->mutex);
    // The queue is bounded: when kImgMaxQueued messages are waiting, the oldest one is discarded
    // to make room.
    if (trans->messages.size() >= kImgMaxQueued) trans->messages.pop_front();
    trans->messages.push_back(std::move(message));
  }
  trans->cv.notify_all();
}

// How a wait for the next image message ended.
enum class Waited { kMessage, kTimeout, kGone };

// Waits up to `timeout` for the next message of `code`; others are dropped (traced). kGone when
// the device stopped being usable.
Waited waitMessage(StWMDev& dev, StImgTrans& trans, uint16_t code, milliseconds timeout,
                   ImgMessage* out) {
  // The deadline is fixed once, so looping after a wake or a dropped message never lengthens the
  // total wait.
  platform::Clock& clock = dev.clock;
  const auto deadline = clock.now() + timeout;
  std::unique_lock lock(trans.mutex);
  while (true) {
    // Usability is rechecked before every wait, so a device that went away ends the wait at once
    // instead of at the deadline.
    if (!NIC_ImgDeviceUsable(dev)) return Waited::kGone;
    // waiting is true only while the thread is blocked inside waitUntil.
    trans.waiting = true;
    const bool ready = clock.waitUntil(lock, trans.cv, deadline, [&] {
      ++trans.looks;
      return !trans.messages.empty() || trans.woken;
    });
    trans.waiting = false;
    // A wake is consumed here. If the device is still usable, the loop just drains the queue and,
    // if no matching message came, waits again.
    if (trans.woken) {
      trans.woken = false;
      if (!NIC_ImgDeviceUsable(dev)) return Waited::kGone;
    }
    // Every queued message ahead of the wanted code is discarded, and the first one that matches
    // is returned. The rest stay queued for the next call.
    while (!trans.messages.empty()) {
      ImgMessage message = std::move(trans.messages.front());
      trans.messages.pop_front();
      if (message.code == code) {
        *out = std::move(message);
        return Waited::kMessage;
      }
      // The lock is released around the trace so queue() is not blocked meanwhile; messages queued
      // during the trace are drained by the same loop.
      lock.unlock();
      NIC_ImgTrace(dev, "[NIC_ImgDUThread] %04x dropped while waiting for %04x\n", message.code,
                   code);
      lock.lock();
    }
    // Example: a status with another code arrives early, is dropped, and the predicate was
    // satisfied, so the loop waits again for whatever time remains before the deadline.
    if (!ready || clock.now() >= deadline) return Waited::kTimeout;
  }
}

// Returns -1 when the record has no NIC area.
int write(StWMDev& dev, std::span<const uint8_t> message) {
  return dev.nic ? NIC_WriteHCI(*dev.nic, message) : -1;
}

}  // namespace

// done is manual-reset and starts unset; once the thread sets it, it stays set, so any later wait
// returns at once.
StImgTrans::StImgTrans(platform::Clock& clock)
    : done(platform::Event::Reset::kManual, false, clock) {}

NicImageArea::~NicImageArea() {
  // The log-file reader may hold the last reference to the record that owns this area.
  if (!pcapThread.joinable()) return;
  // Joining from the pcap thread itself would be a self-join, which std::thread rejects, so in
  // that case the thread is detached instead.
  if (pcapThread.get_id() == std::this_thread::get_id()) {
    pcapThread.detach();
  } else {
    pcapThread.join();
  }
}

// ---------------------------------------------------------------------------------------------
// The flag and the receive path

ImgProcessClaim::ImgProcessClaim(NicImageArea& area) : area_(area) {
  bool expected = false;
  // Only one claim can hold the flag at a time; a second claim finds it set and ends up with
  // claimed_ false.
  claimed_ = area_.nImgProcRunning.compare_exchange_strong(expected, true);
}

ImgProcessClaim::~ImgProcessClaim() {
  // Only the claim that set the flag clears it. Clearing under the area mutex, then notifying,
  // lets NIC_WaitImgIdle's predicate see the change.
  if (!claimed_) return;
  {
    std::lock_guard lock(area_.mutex);
    area_.nImgProcRunning = false;
  }
  area_.cv.notify_all();
}

ImageTransferHooks NIC_ImageHooks(const std::shared_ptr<NicImageArea>& area) {
  ImageTransferHooks hooks;
  // Every hook holds a shared_ptr to the area, keeping it alive as long as the hooks exist. The
  // event hooks turn each HCI event into an ImgMessage and queue it for the current transfer.
  hooks.running = [area] {
    std::lock_guard lock(area->mutex);
    return area->current != nullptr;
  };
  hooks.onDownloadStatus = [area](const hci::DownloadImageStatus& status) {
    queue(*area, ImgMessage{hci::CMD_EVT_DOWNLOAD_IMAGE_STATUS,
                            status.image_type,
                            status.offset,
                            status.status,
                            {},
                            false});
  };
  hooks.onUploadResult = [area](const hci::UploadImageResult& result) {
    ImgMessage message{
        hci::CMD_EVT_UPLOAD_IMAGE_RESULT, result.image_type, result.offset, 0, {}, false};
    // No packet may carry more than the transfer keeps of one: such a packet fails the upload.
    if (result.data.size() > nv::kMaxUploadPacketData) {
      message.oversize = true;
    } else {
      message.data.assign(result.data.begin(), result.data.end());
    }
    queue(*area, std::move(message));
  };
  hooks.onUploadCmdStatus = [area](std::span<const uint8_t> payload) {
    ImgMessage message{hci::CMD_EVT_UPLOAD_IMAGE_CMD_STATUS, 0, 0, 0, {}, false};
    // The command-status payload is cut to kMaxUploadPacketData bytes instead of being marked
    // oversize.
    message.data.assign(payload.begin(),
                        payload.begin() + std::min(payload.size(), nv::kMaxUploadPacketData));
    queue(*area, std::move(message));
  };
  return hooks;
}

std::shared_ptr<NicImageArea> NIC_ImageArea(StWMDev& dev) {
  std::shared_ptr<NicArea> nic = dev.nic;
  return nic ? nic->img : nullptr;
}

void NIC_ImgTransInit(StImgTrans& trans) {
  // Swapping with an empty vector releases the buffer's memory, not just its contents.
  std::vector<uint8_t>().swap(trans.buffer);
  trans.nResultBufSize = 0;
}

// Sets woken so a thread blocked in waitMessage wakes up and rechecks whether the device is still
// usable. It is a no-op when no transfer is current.
void NIC_WakeImgTrans(StWMDev& dev) {
  std::shared_ptr<NicImageArea> area = NIC_ImageArea(dev);
  if (!area) return;
  std::shared_ptr<StImgTrans> trans;
  {
    std::lock_guard lock(area->mutex);
    trans = area->current;
  }
  if (!trans) return;
  {
    std::lock_guard lock(trans->mutex);
    trans->woken = true;
  }
  trans->cv.notify_all();
}

// ---------------------------------------------------------------------------------------------
// The thread

int NIC_RunImgDUThread(StWMDev& dev, const std::shared_ptr<StImgTrans>& trans) {
  std::shared_ptr<NicImageArea> area = NIC_ImageArea(dev);
  if (!area || !trans) return -1;
  // threadMutex serialises starts, so two callers cannot both pass the running check.
  std::lock_guard starting(area->threadMutex);
  if (dev.imageTransferThread.running.load()) {
    NIC_ImgTrace(dev, "[NIC_RunImgDUThread]DUThread already running \n");
    return -1;
  }
  if (dev.nIsOn.load() == 0) {
    NIC_ImgTrace(dev, "[NIC_RunImgDUThread]device is going away\n");
    return -1;
  }
  // The previous transfer's thread has ended (its running flag is clear): collect it.
  if (dev.imageTransferThread.thread.joinable()) dev.imageTransferThread.thread.join();
  {
    std::lock_guard lock(area->mutex);
    area->current = trans;
  }
  // running is set before the thread exists, so the thread's own clear at its end can never be
  // overtaken by this store and leave the flag stuck true.
  dev.imageTransferThread.running = true;
  try {
    // The thread gets its own shared_ptr to the record, so the record lives until the thread ends.
    // std::thread throws std::system_error when it cannot start.
    dev.imageTransferThread.thread = std::thread(NIC_ImgDUThread, dev.shared_from_this(), trans);
  } catch (const std::exception&) {
    // On failure the flag and the current transfer are rolled back, so the next start is not
    // refused.
    dev.imageTransferThread.running = false;
    {
      std::lock_guard lock(area->mutex);
      area->current.reset();
    }
    NIC_ImgTrace(dev, "Image dl/ul thread create fail [%d] \n", -1);
    return -1;
  }
  return 0;
}

namespace {

bool knownType(uint16_t type) {
  return type == 0 || type == 1 || type == 4 || type == 6 ||
         (type >= hci::kImageTypeFirstUpload && type <= hci::kImageTypeLastUpload);
}

int runTransfer(StWMDev& dev, StImgTrans& trans) {
  // An upload sizes its buffer before calling NIC_ImgUpload; a download sends the caller's buffer
  // as it is.
  if (!NIC_ImgDeviceUsable(dev)) {
    NIC_ImgTrace(dev, "[NIC_ImgDUThread]pStWMDev is not opened [%d/%d/%d] \n", dev.nIsOn.load(),
                 dev.opened.load(), dev.fsm(FsmMachine::kMain).curState.load());
    return nv::kTransferFailure;
  }
  if (!knownType(trans.type)) {
    NIC_ImgTrace(dev, "[NIC_ImgDUThread]Unknown reqtype[%x] \n", trans.type);
    return nv::kTransferUnknownType;
  }
  if (trans.direction == kImgDownload) {
    return NIC_ImgDownload(dev, trans, trans.type, trans.buffer);
  }
  uint32_t stored = 0;
  if (trans.type == nv::kImageTree) {
    // Only the tree type asks the device for its stored size first; every other type passes 0 to
    // uploadBufferSize.
    int64_t size = NIC_GetImgSizeFromNV(trans.type, dev, trans);
    if (size < 0) return nv::kTransferFailure;
    stored = static_cast<uint32_t>(size);
  }
  std::optional<size_t> cap = nv::uploadBufferSize(trans.type, stored);
  if (!cap) {
    NIC_ImgTrace(dev, "[NIC_ImgDUThread]no upload buffer for type[%x] size[%u]\n", trans.type,
                 stored);
    return trans.type == nv::kImageTree ? nv::kTransferFailure : nv::kTransferUnknownType;
  }
  // The zero-filled buffer's size is the limit that NIC_ImgUpload's assembler enforces.
  trans.buffer.assign(*cap, 0);
  return NIC_ImgUpload(dev, trans, trans.type);
}

}  // namespace

void NIC_ImgDUThread(std::shared_ptr<StWMDev> dev, std::shared_ptr<StImgTrans> trans) {
  // Order matters here. The result is stored and current is cleared before running goes false, and
  // only then is done set. A requester woken by done can therefore start a new transfer right
  // away, without being refused as already running.
  const int result = runTransfer(*dev, *trans);
  trans->result = result;
  NIC_ImgTrace(*dev, "[NIC_ImgDUThread] %s of image %x ended [%d] length[%zu]\n",
               trans->direction == kImgUpload ? "upload" : "download", trans->type, result,
               trans->nResultBufSize);
  if (std::shared_ptr<NicImageArea> area = NIC_ImageArea(*dev)) {
    std::lock_guard lock(area->mutex);
    // current is cleared only if it still names this transfer, so a newer transfer's entry is
    // never removed.
    if (area->current == trans) area->current.reset();
  }
  dev->imageTransferThread.running = false;
  trans->done.set();
  dev->deviceThreadExitEvent.set();
}

// ---------------------------------------------------------------------------------------------
// The steps

int64_t NIC_GetImgSizeFromNV(uint16_t type, StWMDev& dev, StImgTrans& trans) {
  if (type != nv::kImageTree) return -1;
  // The report-size command is answered by an upload command-status event, which is waited for up
  // to kImgSizeWait.
  if (write(dev, hci::buildUploadImageCmd(hci::kUploadCmdReportSize, type)) < 0) {
    NIC_ImgTrace(dev, "[NIC_GetImgSizeFromNV] failed NIC_WriteHCI\n");
    return -1;
  }
  ImgMessage answer;
  Waited waited =
      waitMessage(dev, trans, hci::CMD_EVT_UPLOAD_IMAGE_CMD_STATUS, kImgSizeWait, &answer);
  if (waited != Waited::kMessage) {
    NIC_ImgTrace(dev, "[NIC_GetImgSizeFromNV] wait %s\n",
                 waited == Waited::kTimeout ? "time out" : "ended: device gone");
    return -1;
  }
  std::optional<uint32_t> size = nv::decodeStoredSizeAnswer(answer.data);
  if (!size) {
    // b is zero-padded so a payload shorter than 4 bytes can still be traced safely.
    uint8_t b[4] = {};
    for (size_t i = 0; i < 4 && i < answer.data.size(); ++i) b[i] = answer.data[i];
    NIC_ImgTrace(dev,
                 "[NIC_GetImgSizeFromNV]Invalid Image_Cmd_Status payload size[%d] "
                 "buffer[%02x%02x%02x%02x]\n",
                 static_cast<int>(answer.data.size()), b[0], b[1], b[2], b[3]);
    return -1;
  }
  return *size;
}

int NIC_ImgUpload(StWMDev& dev, StImgTrans& trans, uint16_t type) {
  // Any type outside the upload range gets -91 before anything is sent.
  if (type < hci::kImageTypeFirstUpload || type > hci::kImageTypeLastUpload) return -91;
  std::optional<hci::Bytes> request = hci::buildUploadImageRequest(type);
  if (!request || write(dev, *request) < 0) {
    NIC_ImgTrace(dev, "[NIC_ImgUpload] failed NIC_WriteHCI\n");
    return nv::kTransferFailure;
  }
  nv::UploadAssembler upload(type, trans.buffer.size());
  // Each result packet goes to the assembler, and its verdict decides what is sent back. kMore
  // acknowledges ack_offset with status 0, kFailed sends the failure code and returns it, and
  // kComplete moves the assembled bytes into trans.buffer. Timeouts, a lost device and oversize
  // packets also go through fail(), so the device always receives a status.
  while (true) {
    ImgMessage packet;
    Waited waited =
        waitMessage(dev, trans, hci::CMD_EVT_UPLOAD_IMAGE_RESULT, kImgMessageWait, &packet);
    nv::UploadAssembler::Verdict verdict;
    if (waited == Waited::kTimeout) {
      NIC_ImgTrace(dev, "[NIC_ImgUpload] timeout\n");
      verdict = upload.fail(nv::kTransferTimeout);
    } else if (waited == Waited::kGone) {
      verdict = upload.fail(nv::kTransferFailure);
    } else if (packet.oversize) {
      NIC_ImgTrace(dev, "[NIC_ImgUpload] packet at [%u] larger than [%zu]\n", packet.offset,
                   nv::kMaxUploadPacketData);
      verdict = upload.fail(nv::kTransferFailure);
    } else {
      verdict = upload.accept({packet.type, packet.offset, packet.data});
      if (verdict.state == nv::UploadAssembler::State::kFailed) {
        // These branches only pick the trace text; the code returned is always the assembler's.
        if (packet.type != type) {
          NIC_ImgTrace(dev, "[NIC_ImgUpload] receive type is different [%d/%d]\n", packet.type,
                       type);
        } else if (verdict.code == nv::kTransferFailure) {
          NIC_ImgTrace(dev, "[NIC_ImgUpload] Target buf size is too short need:%zu/size:%zu \n",
                       upload.received() + packet.data.size(), trans.buffer.size());
        } else {
          NIC_ImgTrace(dev, "[NIC_ImgUpload] offset [%u] is not the next [%zu]\n", packet.offset,
                       upload.received());
        }
      }
    }
    switch (verdict.state) {
      case nv::UploadAssembler::State::kComplete: {
        trans.buffer = upload.take();
        trans.nResultBufSize = trans.buffer.size();
        return 0;
      }
      case nv::UploadAssembler::State::kMore:
        write(dev, hci::buildUploadImageStatus(type, verdict.ack_offset, 0));
        continue;
      case nv::UploadAssembler::State::kFailed:
        write(dev, hci::buildUploadImageStatus(type, verdict.ack_offset, verdict.code));
        return verdict.code;
    }
  }
}

int NIC_ImgDownload(StWMDev& dev, StImgTrans& trans, uint16_t type, std::span<const uint8_t> data) {
  // The plan lists the sends and waits in order. An empty plan means nothing is sent and the
  // transfer fails.
  std::vector<nv::DownloadStep> plan = nv::planDownload(data.size());
  if (plan.empty()) {
    NIC_ImgTrace(dev, "[NIC_ImgDownload] nothing to send [%zu]\n", data.size());
    return nv::kTransferFailure;
  }
  auto waitStatus = [&](milliseconds timeout, ImgMessage* status) {
    return waitMessage(dev, trans, hci::CMD_EVT_DOWNLOAD_IMAGE_STATUS, timeout, status);
  };
  // The index is kept so a timeout can look at the step that follows it.
  for (size_t i = 0; i < plan.size(); ++i) {
    const nv::DownloadStep& step = plan[i];
    switch (step.action) {
      case nv::DownloadAction::kSendChunk: {
        std::optional<hci::Bytes> chunk =
            hci::buildDownloadImage(type, step.offset, data.subspan(step.offset, step.length));
        if (!chunk || write(dev, *chunk) < 0) {
          NIC_ImgTrace(dev, "[NIC_ImgDownload] failed NIC_WriteHCI at [%u]\n", step.offset);
          return nv::kTransferFailure;
        }
        break;
      }
      case nv::DownloadAction::kAwaitChunkAck: {
        ImgMessage ack;
        Waited waited = waitStatus(kImgMessageWait, &ack);
        if (waited == Waited::kGone) return nv::kTransferFailure;
        if (waited == Waited::kTimeout) {
          // The acknowledgement before a block end is "#1", the one before a chunk "#2".
          const bool before_end =
              i + 1 < plan.size() && plan[i + 1].action == nv::DownloadAction::kSendBlockEnd;
          NIC_ImgTrace(dev, before_end ? "[NIC_ImgDownload] timeout #1 \n"
                                       : "[NIC_ImgDownload] timeout #2\n");
          return nv::kTransferTimeout;
        }
        // checkChunkAck compares the status against the expected type and this chunk's offset; any
        // nonzero verdict ends the download with that value.
        int verdict = nv::checkChunkAck({ack.type, ack.offset, ack.status}, type, step.offset);
        if (verdict != 0) {
          NIC_ImgTrace(dev, "[NIC_ImgDownload] chunk [%u] answered [%x/%u/%u]: %d\n", step.offset,
                       ack.type, ack.offset, ack.status, verdict);
          return verdict;
        }
        break;
      }
      case nv::DownloadAction::kSendBlockEnd: {
        std::optional<hci::Bytes> marker = hci::buildDownloadImageEnd(type);
        if (!marker || write(dev, *marker) < 0) {
          NIC_ImgTrace(dev, "[NIC_ImgDownload] failed NIC_WriteHCI of the block end\n");
          return nv::kTransferFailure;
        }
        break;
      }
      case nv::DownloadAction::kAwaitBlockEnd: {
        ImgMessage status;
        Waited waited = waitStatus(kImgBlockEndWait, &status);
        if (waited == Waited::kGone) return nv::kTransferFailure;
        if (waited == Waited::kTimeout) {
          // A timeout on the last block end means no final status ever came. Inside the image
          // there is one more short wait, and even a status that arrives then still fails, as a
          // mismatch.
          if (step.last) {
            NIC_ImgTrace(dev, "Image download wait timeout\n");
            return nv::kTransferNoFinalStatus;
          }
          // Inside the image the status gets one more chance; a late one is out of step.
          waited = waitStatus(kImgMessageWait, &status);
          if (waited == Waited::kGone) return nv::kTransferFailure;
          NIC_ImgTrace(dev, "Image download wait timeout\n");
          return waited == Waited::kMessage ? nv::kTransferMismatch : nv::kTransferTimeout;
        }
        int verdict = nv::checkBlockEndStatus({status.type, status.offset, status.status});
        if (verdict == nv::kTransferBadEndOffset) {
          NIC_ImgTrace(dev, "[NIC_ImgDownload] failed!! \n\nReceive offset value is invalid [%x]\n",
                       status.offset);
          return verdict;
        }
        if (verdict != 0) {
          NIC_ImgTrace(dev, "Image download failed [%d]\n", verdict);
          return verdict;
        }
        NIC_ImgTrace(dev, "Image download succeed!!\n");
        break;
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The requester's side

std::shared_ptr<StImgTrans> NIC_RunImgTransfer(StWMDev& dev, int direction, uint16_t type,
                                               std::vector<uint8_t> data, milliseconds wait,
                                               const char* timeout_text) {
  // Upload ignores data; download moves it in as the buffer to send.
  auto trans = std::make_shared<StImgTrans>(dev.clock);
  NIC_ImgTransInit(*trans);
  trans->direction = direction;
  trans->type = type;
  if (direction == kImgDownload) {
    trans->buffer = std::move(data);
    trans->nResultBufSize = trans->buffer.size();
  }
  if (NIC_RunImgDUThread(dev, trans) < 0) return nullptr;
  // On timeout the thread keeps running with its own reference to trans, and the caller gets
  // nullptr rather than a partial result.
  if (!trans->done.wait(wait)) {
    NIC_ImgTrace(dev, "%s", timeout_text);
    return nullptr;
  }
  return trans;
}

bool NIC_WaitImgIdle(StWMDev& dev, milliseconds timeout) {
  std::shared_ptr<NicImageArea> area = NIC_ImageArea(dev);
  if (!area) return false;
  std::unique_lock lock(area->mutex);
  // Returns true once certsRead is set and no ImgProcessClaim holds the flag; the predicate is
  // rechecked after each notify, including the claim destructor's. It returns false on timeout or
  // when there is no image area.
  return area->clock.waitUntil(lock, area->cv, area->clock.now() + timeout,
                               [&] { return area->certsRead && !area->nImgProcRunning.load(); });
}

void NIC_ImgTrace(StWMDev& dev, const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  // Text longer than 511 characters is truncated; vsnprintf always null-terminates within the
  // buffer.
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (dev.nic) {
    dev.nic->trace(text);
  } else {
    SVC_TraceMask(TRACE_MODULE_NIC, kTraceLevel, "%s", text);
  }
}

bool NIC_ImgDeviceUsable(StWMDev& dev) {
  // A device is usable only while it is on, opened, and its main state machine has left M_INIT.
  return dev.nIsOn.load() != 0 && dev.opened.load() != 0 &&
         dev.fsm(FsmMachine::kMain).curState.load() != M_INIT;
}

}  // namespace wmx::svc
