#pragma once

// The adapter's end of the service's control channel: every modem control message is routed
// either to the service (the HCI queue, announced by status 0x40050014 and read with a query of
// OID_WIMAX_IHV_EXTENSION) or to the driver's own event processing (the USBEVT queue and its
// worker thread). A set of OID_WIMAX_IHV_EXTENSION sends one message to the modem, or is a
// driver-local clear command. All WiMAX status indications pass `WiMax_Indication`.

#include <cstdint>
#include <optional>
#include <span>

#include "drivers/usbnic/wimax_adapter.h"

namespace wmx::usbnic {

// The status that tells the service modem messages are waiting.
inline constexpr NtStatus kStatusHciPending = 0x40050014;
// Bytes-needed answer of the IHV-extension query.
inline constexpr uint32_t kIhvQueryNeeded = 4096;
// The driver-local clear command: CMD_EVT_DRIVER_CLEAR with a one-byte value.
inline constexpr uint16_t kDriverClearType = 0x0315;
inline constexpr uint8_t kClearHciQueue = 0;
inline constexpr uint8_t kClearNetworkList = 1;

// HCI_InsertQueue()
//
// Appends a copy of `message`; false when the entry cannot be allocated (fault "hci_entry").
bool HCI_InsertQueue(WimaxAdapter* adapter, HciQueue& queue, std::span<const uint8_t> message);

// HCI_RemoveQueueWithoutRemove()
//
// The size of the head entry, left in place; std::nullopt when the queue is empty.
std::optional<size_t> HCI_RemoveQueueWithoutRemove(HciQueue& queue);

// HCI_RemoveQueue()
//
// Removes and returns the head entry.
std::optional<HciEntry> HCI_RemoveQueue(HciQueue& queue);

// HCI_QueueRemoveAll()
//
// Drops every entry.
void HCI_QueueRemoveAll(HciQueue& queue);

// HCI_QueueCount()
size_t HCI_QueueCount(HciQueue& queue);

// USBEVT_InitQueue(), USBEVT_InsertQueue(), USBEVT_QueueRemoveAll()
//
// The event queue; insert returns false when the entry cannot be allocated (fault
// "usbevt_entry").
void USBEVT_InitQueue(UsbEvtQueue& queue);
bool USBEVT_InsertQueue(WimaxAdapter* adapter, UsbEvtQueue& queue, uint16_t type, uint16_t length,
                        uint32_t size, std::span<const uint8_t> message);
void USBEVT_QueueRemoveAll(UsbEvtQueue& queue);

// RcvHCIPacket()
//
// Routes one received control message (head and value): the vendor category (0x03xx, 0x83xx)
// and 0x811A go to the HCI queue with one 0x40050014; everything else goes to the worker
// thread, or is dropped while there is none. Called from the transport's completion; never
// processes the message itself.
void RcvHCIPacket(WimaxAdapter* adapter, std::span<const uint8_t> message);

// StartWimax()
//
// Starts the worker thread (adapter init state 4). STATUS_INSUFFICIENT_RESOURCES when it
// cannot be made (fault "usbevt_thread").
NtStatus StartWimax(WimaxAdapter* adapter);

// StopWimax()
//
// Halt: stops the worker (it frees what is still queued), cancels the pending timer and empties
// the subscription list. Pending queries are failed separately by `Oid_QueueRemoveAll()`.
void StopWimax(WimaxAdapter* adapter);

// UsbEvtStep()
//
// One round of the worker: handles the oldest queued event, if any. True when it handled one.
bool UsbEvtStep(WimaxAdapter* adapter);

// UsbEvtThread()
//
// The worker: one event every 100 ms of the adapter's clock, in arrival order, until stopped.
void UsbEvtThread(WimaxAdapter* adapter);

// WiMax_Indication()
//
// The gate of every WiMAX status indication: passed to the host once it has completed
// initialization, dropped (with a log line) before.
void WiMax_Indication(WimaxAdapter* adapter, NtStatus status, std::span<const uint8_t> payload);

// Cmd_Query_IHV_Extension()
//
// Hands queued modem messages, back to back, to `buffer`: whole messages only, while the next
// one leaves the buffer not full. NDIS_STATUS_NOT_COPIED when nothing is queued.
NtStatus Cmd_Query_IHV_Extension(WimaxAdapter* adapter, std::span<uint8_t> buffer,
                                 uint32_t* bytes_written, uint32_t* bytes_needed);

// Cmd_Set_IHV_Extension()
//
// Sends the one message of `buffer` to the modem, or acts on the driver-local clear command.
// NDIS_STATUS_INVALID_LENGTH when the message's head states more than the buffer holds,
// NDIS_STATUS_FAILURE when the transport refuses the message.
NtStatus Cmd_Set_IHV_Extension(WimaxAdapter* adapter, std::span<const uint8_t> buffer,
                               uint32_t* bytes_read, uint32_t* bytes_needed);

}  // namespace wmx::usbnic
