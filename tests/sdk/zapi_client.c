/* An outside application of the vendor API, written in C against the public header only and
 * linked only to libwmxsdk.so. The stack system test runs it against the real service over the
 * emulated modem:
 *   checks   one table per family of argument checks and return codes (unknown handle, unbound
 *            handle, open mode, null pointers, sizes) and the service's answers to the vendor
 *            operations; every row is printed, a wrong result fails the run
 *   handles  opens a Common-API session and three vendor handles, prints their numbers on one
 *            line ("sdk N zapi A B C") and keeps them until its standard input closes
 *   route    two handles bound to the modem: device events reach only the one opened first
 *   presence two handles, one bound and one not, each with its insert/remove callback; prints
 *            "ready", then both must see the modem's removal and its return (the test unplugs
 *            and replugs it)
 *   store    the modem's store next to the vendor API: the Common API session's reset to the
 *            default tree and ZAPI_ResetToDefaultXML leave the same tree; writing needs the
 *            read-write privilege, reading does not */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "wimax_api.h"

static int failures = 0;

/* Prints every row, whether or not it matches, with the call text padded to 78 columns so the
   results line up; only a mismatch adds the marker, goes to stderr and counts toward the exit
   code. */
static void row(const char* family, const char* call, unsigned long got, unsigned long want) {
  printf("%-10s %-78s %lu%s\n", family, call, got, got == want ? "" : "   <-- expected other");
  if (got != want) {
    fprintf(stderr, "FAIL %s: %s is %lu, expected %lu\n", family, call, got, want);
    ++failures;
  }
}

/* The call as written, its result and the result it must give. */
#define ROW(family, call, want) row(family, #call, (unsigned long)(call), (unsigned long)(want))

static void sleepMs(int ms) {
  /* Splits milliseconds into whole seconds and nanoseconds, so 1500 ms becomes {1, 500000000};
     nanosleep rejects a nanosecond field of a billion or more. */
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

/* Opens a handle bound to the first modem and waits until the service has brought it up. */
static ZHANDLE boundHandle(uint32_t mode, uint8_t* index) {
  /* A zero handle, a failed list or an empty list all end here with 0, before any binding is
     tried. */
  ZHANDLE h = ZAPI_WiMaxOpenHandle(mode);
  HwDeviceId list[16];
  uint32_t count = 16;
  if (h == 0 || ZAPI_GetListDevice(h, list, &count) != ZAPI_RET_SUCCESS || count == 0) return 0;
  *index = list[0].deviceIndex;
  /* The device open is retried up to 150 times, 100 ms apart (about 15 s). A device open that
     never succeeds is not reported here; the status poll below then runs out and returns 0. */
  for (int i = 0; i < 150 && ZAPI_WiMaxDeviceOpen(h, *index) != ZAPI_RET_SUCCESS; ++i) sleepMs(100);
  uint32_t status = 0, progress = 0;
  /* Polls up to 300 times at 50 ms (about 15 s) for a status other than UnInitialized. A failed
     status call just counts as one more try. */
  for (int i = 0; i < 300; ++i) {
    if (ZAPI_GetDeviceStatus(h, &status, &progress) == ZAPI_RET_SUCCESS &&
        status != WIMAX_API_DEVICE_STATUS_UnInitialized) {
      return h;
    }
    sleepMs(50);
  }
  return 0;
}

/* Does nothing; it only gives the registration rows a non-null function to pass. */
static void onPacket(ZHANDLE h, const uint8_t* p, uint32_t n) {
  (void)h;
  (void)p;
  (void)n;
}

static int checks(void) {
  uint8_t index = 0;
  /* The bound handle is opened in engineer mode and is the target of every operation row. The
     unbound one is opened but never given a device. */
  ZHANDLE bound = boundHandle(ZAPI_OPEN_MODE_ENGINEER, &index);
  ZHANDLE unbound = ZAPI_WiMaxOpenHandle(ZAPI_OPEN_MODE_NORMAL);
  if (bound == 0 || unbound == 0) {
    fprintf(stderr, "no modem to check against\n");
    return 1;
  }
  /* Used with 0 and `closed` so that each kind of unknown handle is tried. */
  const ZHANDLE never = 0x7FFFFFF0u;
  uint32_t u32 = 0, u32b = 0;
  int32_t s32 = 0;
  uint16_t u16 = 0;
  char text[64];
  uint8_t bytes[64];
  DeviceInfo info;
  HwDeviceId list[16];
  /* Bytes 2 and 3 hold the big-endian length of what follows, as `big` below shows: 4 here for
     "ver\n", giving 8 bytes in all. */
  const uint8_t console[] = {0x03, 0x0C, 0x00, 0x04, 'v', 'e', 'r', '\n'};
  const uint8_t pin[] = {'1', '2', '3', '4'};
  /* Nine digits, against the four of `pin`; the size rows refuse it before it reaches the service. */
  const uint8_t long_pin[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  ZAPI_EAP_INFO eap;
  memset(&eap, 0, sizeof eap);
  ZAPI_BASEBOARD_INFO board;
  memset(&board, 0, sizeof board);
  strcpy(board.manufacturer, "Maker");
  strcpy(board.deviceId, "Board");

  /* Unknown handle: 0, a number never handed out, a closed one. Nothing is sent. */
  ZHANDLE closed = ZAPI_WiMaxOpenHandle(ZAPI_OPEN_MODE_NONE);
  /* The first close succeeds and the second, on the same number, fails, so a closed handle counts
     as unknown from then on. */
  ROW("handle", ZAPI_WiMaxCloseHandle(closed), ZAPI_RET_SUCCESS);
  ROW("handle", ZAPI_WiMaxCloseHandle(closed), ZAPI_RET_FAILED);
  ROW("handle", ZAPI_WiMaxCloseHandle(0), ZAPI_RET_FAILED);
  ROW("handle", ZAPI_ChangeOpenMode(never, 1), ZAPI_RET_FAILED);
  ROW("handle", ZAPI_WiMaxDeviceOpen(closed, index), ZAPI_RET_FAILED);
  ROW("handle", ZAPI_GetDeviceStatus(never, &u32, &u32b), ZAPI_RET_FAILED);
  ROW("handle", ZAPI_GetFwVersion(0, text, sizeof text), ZAPI_RET_FAILED);
  ROW("handle", ZAPI_WriteHCIPacket(never, console, sizeof console), ZAPI_RET_FAILED);
  ROW("handle", ZAPI_ReqNbrInformation(never), ZAPI_RET_FAILED);
  ROW("handle", ZAPI_RegRcvHCIPacketFunc(never, onPacket), ZAPI_RET_FAILED);
  ROW("handle", ZAPI_DeRegDMCReady(never), ZAPI_RET_FAILED);
  ROW("handle", ZAPI_GetUICCStatus(never, &u16), ZAPI_RET_FAILED);
  ROW("handle", ZAPI_DMCTriggerDrmd(never), ZAPI_RET_FAILED);
  ROW("handle", ZAPI_SetFrequency(never, 2593000), ZAPI_RET_FAILED);
  ROW("handle", ZAPI_BeginSFRead(never), ZAPI_RET_FAILED);

  /* Unbound handle: registrations work; operations on a modem fail (its handle 65535 is never
   * open); the status of a modem that is not open reads "uninitialized". */
  ROW("unbound", ZAPI_RegRcvHCIPacketFunc(unbound, onPacket), ZAPI_RET_SUCCESS);
  /* Registrations only touch the handle's own record, so they succeed without a device, unlike the
     operation rows after them. */
  ROW("unbound", ZAPI_DeRegRcvHCIPacketFunc(unbound), ZAPI_RET_SUCCESS);
  ROW("unbound", ZAPI_SetFrequency(unbound, 2593000), ZAPI_RET_SUCCESS);
  ROW("unbound", ZAPI_ChangeOpenMode(unbound, ZAPI_OPEN_MODE_TEST), ZAPI_RET_SUCCESS);
  ROW("unbound", ZAPI_GetDeviceStatus(unbound, &u32, &u32b), ZAPI_RET_SUCCESS);
  /* Checks the value the status call wrote, not its return code. */
  ROW("unbound", u32, WIMAX_API_DEVICE_STATUS_UnInitialized);
  ROW("unbound", ZAPI_GetDeviceInformation(unbound, &info), ZAPI_RET_FAILED);
  ROW("unbound", ZAPI_GetFwVersion(unbound, text, sizeof text), ZAPI_RET_FAILED);
  ROW("unbound", ZAPI_CmdControlPowerManagement(unbound, WIMAX_API_RF_ON), ZAPI_RET_FAILED);
  ROW("unbound", ZAPI_WriteHCIPacket(unbound, console, sizeof console), ZAPI_RET_FAILED);
  ROW("unbound", ZAPI_ReqNbrInformation(unbound), ZAPI_RET_FAILED);
  ROW("unbound", ZAPI_SetExtCmd(unbound, ZAPI_EXT_CMD_SLEEP_MODE), ZAPI_RET_FAILED);
  ROW("unbound", ZAPI_GetUICCStatus(unbound, &u16), ZAPI_RET_FAILED);
  ROW("unbound", ZAPI_ReqSetEAPInfo(unbound, &eap), ZAPI_RET_FAILED);
  ROW("unbound", ZAPI_DMCTriggerNormal(unbound), ZAPI_RET_FAILED);
  ROW("unbound", ZAPI_RefreshEAPConfig(unbound), ZAPI_RET_FAILED);

  /* Open modes. */
  ROW("mode", ZAPI_WiMaxOpenHandle(4), 0);
  ROW("mode", ZAPI_WiMaxOpenHandle(0xFFFFFFFFu), 0);
  ROW("mode", ZAPI_ChangeOpenMode(bound, 4), ZAPI_RET_FAILED);
  ROW("mode", ZAPI_ChangeOpenMode(bound, ZAPI_OPEN_MODE_TEST), ZAPI_RET_SUCCESS);
  ROW("mode", ZAPI_ChangeOpenMode(bound, ZAPI_OPEN_MODE_ENGINEER), ZAPI_RET_SUCCESS);
  /* Each handle opened here is closed again at once, so the loop leaves no handles behind. */
  for (uint32_t mode = 0; mode <= 3; ++mode) {
    ZHANDLE h = ZAPI_WiMaxOpenHandle(mode);
    ROW("mode", h != 0, 1);
    ROW("mode", ZAPI_WiMaxCloseHandle(h), ZAPI_RET_SUCCESS);
  }

  /* Null pointers on a bound handle. */
  u32 = 16;
  /* Besides failing, a null list resets the caller's count from 16 to 0, as the next row checks. */
  ROW("null", ZAPI_GetListDevice(bound, NULL, &u32), ZAPI_RET_FAILED);
  ROW("null", u32, 0);
  ROW("null", ZAPI_GetDeviceStatus(bound, NULL, NULL), ZAPI_RET_FAILED);
  ROW("null", ZAPI_GetDeviceInformation(bound, NULL), ZAPI_RET_FAILED);
  ROW("null", ZAPI_GetFwVersion(bound, NULL, 16), ZAPI_RET_FAILED);
  ROW("null", ZAPI_GetBSVendor(bound, NULL), ZAPI_RET_FAILED);
  ROW("null", ZAPI_GetPullServerAddress(bound, text, NULL), ZAPI_RET_FAILED);
  ROW("null", ZAPI_WriteHCIPacket(bound, NULL, 8), ZAPI_RET_FAILED);
  ROW("null", ZAPI_ReqSetEAPInfo(bound, NULL), ZAPI_RET_FAILED);
  ROW("null", ZAPI_SetBaseBoardInfo(bound, NULL), ZAPI_RET_FAILED);
  ROW("null", ZAPI_SetUICCReader(bound, NULL), ZAPI_RET_FAILED);
  /* The PIN length is 4 but its pointer is null; the null check must win over the length check. */
  ROW("null", ZAPI_SetUICCPINVerification(bound, &u32, 4, NULL), ZAPI_RET_FAILED);
  ROW("null", ZAPI_GetUICCRemainTimes(bound, NULL, NULL), ZAPI_RET_FAILED);
  ROW("null", ZAPI_IsActivatedProfile(bound, 1, NULL), ZAPI_RET_FAILED);
  ROW("null", ZAPI_DMCSetNodeValue(bound, NULL, 3, "v", 1), ZAPI_RET_FAILED);
  ROW("null", ZAPI_DMCTriggerFwUpdateResult(bound, NULL, 4, NULL, 0, 200), ZAPI_RET_FAILED);

  /* Sizes. */
  uint8_t big[8201];
  memset(big, 0, sizeof big);
  /* 8197 stated bytes plus the 4 header bytes gives exactly sizeof big, 8201, so the header is
     consistent. The row that sends it fails because of its size alone. */
  big[0] = 0x03, big[1] = 0x0C, big[2] = (8197 >> 8) & 0xFF, big[3] = 8197 & 0xFF;
  const uint8_t stated_past[] = {0x03, 0x0C, 0x00, 0x09, 'v', 'e', 'r'};
  const uint8_t data_packet[] = {0x02, 0x05, 0x00, 0x00};
  u32 = 0;
  /* A count of 0 fails, matching the Common API's GetListDevice in the other client. */
  ROW("size", ZAPI_GetListDevice(bound, list, &u32), ZAPI_RET_FAILED);
  /* Three bytes are fewer than the 4-byte header, so the length cannot be read at all. */
  ROW("size", ZAPI_WriteHCIPacket(bound, console, 3), ZAPI_RET_BUFFER_SIZE_TOO_SMALL);
  /* The header states 9 bytes, but only 3 follow it. */
  ROW("size", ZAPI_WriteHCIPacket(bound, stated_past, sizeof stated_past),
      ZAPI_RET_BUFFER_SIZE_TOO_SMALL);
  /* A leading 0x02 instead of the console packet's 0x03 is refused, though its stated length of 0
     matches. */
  ROW("size", ZAPI_WriteHCIPacket(bound, data_packet, sizeof data_packet), ZAPI_RET_FAILED);
  ROW("size", ZAPI_WriteHCIPacket(bound, big, sizeof big), ZAPI_RET_FAILED);
  ROW("size", ZAPI_WriteHCIPacket(bound, console, sizeof console), ZAPI_RET_SUCCESS);
  ROW("size", ZAPI_GetFwVersion(bound, text, 4), ZAPI_RET_BUFFER_SIZE_TOO_SMALL);
  u32 = 4;
  /* The call writes the size it needs into u32 even when it fails, so a caller can retry with that
     size. */
  ROW("size", ZAPI_GetPullServerAddress(bound, text, &u32), ZAPI_RET_BUFFER_SIZE_TOO_SMALL);
  ROW("size", u32, 26); /* "http://198.18.0.1:8080/dm" and its terminator */
  ROW("size", ZAPI_SetUICCPINVerification(bound, &u32, sizeof long_pin, long_pin),
      ZAPI_RET_FAILED);
  char long_name[300];
  /* 299 'r' characters and a terminator. Each of the three calls below refuses a name this long. */
  memset(long_name, 'r', sizeof long_name - 1);
  long_name[sizeof long_name - 1] = '\0';
  ROW("size", ZAPI_SetUICCReader(bound, long_name), ZAPI_RET_FAILED);
  ROW("size", ZAPI_SetUICCNAIDecoration(bound, long_name), ZAPI_RET_FAILED);
  ROW("size", ZAPI_DMCSetNodeValue(bound, long_name, 299, "v", 1), ZAPI_RET_FAILED);
  /* Passing 256 in the fourth argument is refused. The same call with 1 there succeeds among the
     pending rows. */
  ROW("size", ZAPI_DMCDrmdSetNode(bound, "./a", 3, 256, "v", 1), ZAPI_RET_FAILED);
  ROW("size", ZAPI_DMCTriggerFwUpdateResult(bound, bytes, 256, bytes, 1, 200), ZAPI_RET_FAILED);
  /* Fills the whole identity field, so no terminator is left inside it. */
  memset(eap.identity, 'i', sizeof eap.identity);
  eap.stringMask = ZAPI_EAP_INFO_IDENTITY;
  ROW("size", ZAPI_ReqSetEAPInfo(bound, &eap), ZAPI_RET_FAILED); /* no terminator */
  /* Now each of the four strings holds 254 characters and a terminator. Each fits its own field,
     but together they are refused. */
  memset(eap.identity, 'i', 254);
  eap.identity[254] = '\0';
  memcpy(eap.password, eap.identity, sizeof eap.identity);
  memcpy(eap.anonymousId, eap.identity, sizeof eap.identity);
  memcpy(eap.privateKeyPassword, eap.identity, sizeof eap.identity);
  eap.stringMask = 0x3F;
  ROW("size", ZAPI_ReqSetEAPInfo(bound, &eap), ZAPI_RET_FAILED); /* past 1024 bytes */

  /* What the service answers today. */
  ROW("service", ZAPI_GetFwVersion(bound, text, sizeof text), ZAPI_RET_SUCCESS);
  /* strcmp gives 0 on a match, so the expected value is 0. */
  ROW("service", strcmp(text, "1.9.2.0"), 0);
  ROW("service", ZAPI_GetBootloaderVersion(bound, text, sizeof text), ZAPI_RET_SUCCESS);
  ROW("service", strcmp(text, "1.2.0.0"), 0);
  ROW("service", ZAPI_GetOmaDmTreeVersion(bound, text, sizeof text), ZAPI_RET_SUCCESS);
  ROW("service", strcmp(text, "0.0.0.1"), 0);
  ROW("service", ZAPI_GetBSVendor(bound, &u32), ZAPI_RET_SUCCESS);
  u32 = sizeof text;
  ROW("service", ZAPI_GetPullServerAddress(bound, text, &u32), ZAPI_RET_SUCCESS);
  ROW("service", strcmp(text, "http://198.18.0.1:8080/dm"), 0);
  u32 = sizeof text;
  ROW("service", ZAPI_GetPullServerPortNum(bound, text, &u32), ZAPI_RET_SUCCESS);
  ROW("service", strcmp(text, "8080"), 0);
  memset(&info, 0, sizeof info);
  ROW("service", ZAPI_GetDeviceInformation(bound, &info), ZAPI_RET_SUCCESS);
  /* Any 64-byte buffer serves here, since the call is expected to fail before writing. */
  ROW("service", ZAPI_GetRFInform(bound, (RfInform*)bytes), ZAPI_RET_FAILED); /* not connected */
  ROW("service", ZAPI_SetDebugLevel(bound, 9, 1), ZAPI_RET_SUCCESS);
  ROW("service", ZAPI_SetArmCapability(bound, 4), ZAPI_RET_SUCCESS);
  ROW("service", ZAPI_SetExtCmd(bound, ZAPI_EXT_CMD_EXIT_SLEEP_MODE), ZAPI_RET_SUCCESS);
  /* 9 is not one of the named extended commands and is refused, while the named exit-sleep command
     above succeeds. */
  ROW("service", ZAPI_SetExtCmd(bound, 9), ZAPI_RET_FAILED);
  ROW("service", ZAPI_SetBaseBoardInfo(bound, &board), ZAPI_RET_SUCCESS);
  ROW("service", ZAPI_SetEAPStatus(bound, 0xB3, 1700000000u), ZAPI_RET_SUCCESS);
  ROW("service", ZAPI_RefreshEAPConfig(bound), ZAPI_RET_SUCCESS);
  ROW("service", ZAPI_IsActivatedProfile(bound, 0, &u32), ZAPI_RET_SUCCESS);
  ROW("service", ZAPI_IsActivatedProfile(bound, 1, &u32), ZAPI_RET_SUCCESS);
  ROW("service", ZAPI_ReqNbrInformation(bound), ZAPI_RET_SUCCESS);
  /* Takes no handle and acts for the whole process; it is switched back off right away. */
  ROW("service", ZAPI_SetUseDebugLog(1), ZAPI_RET_SUCCESS);
  ROW("service", ZAPI_SetUseDebugLog(0), ZAPI_RET_SUCCESS);
  ROW("service", ZAPI_SetFrequency(bound, 2593000), ZAPI_RET_SUCCESS);
  /* Runs with the radio off, since no row has switched it on. */
  ROW("service", ZAPI_NetworkSearchSubscriptionScan(bound), ZAPI_RET_FAILED); /* radio off */

  /* Smart card, EAP information and OMA-DM: their service items answer the service's failure
   * codes until the SIM, EAP and OMA-DM modules are wired; a row that changes then moves to the
   * block above. */
  ROW("pending", ZAPI_GetUICCStatus(bound, &u16), ZAPI_RET_FAILED);
  /* Each length is reset to the buffer size before each call, since a call may change it. */
  u32 = sizeof bytes;
  ROW("pending", ZAPI_GetUICCSubscriberID(bound, &u32, bytes), ZAPI_RET_FAILED);
  u32 = sizeof bytes;
  ROW("pending", ZAPI_GetUICCID(bound, &u32, bytes), ZAPI_RET_FAILED);
  ROW("pending", ZAPI_GetUICCRemainTimes(bound, &s32, &u32), ZAPI_RET_FAILED);
  u32 = sizeof text;
  ROW("pending", ZAPI_GetUICCReaderList(bound, text, &u32), ZAPI_RET_FAILED);
  u32 = 0;
  ROW("pending", ZAPI_SetUICCPINVerification(bound, &u32, sizeof pin, pin), ZAPI_RET_FAILED);
  /* The failing PIN verification still writes a count, 3, into u32, which started at 0. The PUK
     call below writes 10 the same way. */
  ROW("pending", u32, 3);
  ROW("pending", ZAPI_SetUICCPUK(bound, &u32, sizeof pin, pin, sizeof pin, pin), ZAPI_RET_FAILED);
  ROW("pending", u32, 10);
  ROW("pending", ZAPI_SetUICCPINEnableDisable(bound, 1, sizeof pin, pin), ZAPI_RET_FAILED);
  ROW("pending", ZAPI_SetUICCPINChange(bound, sizeof pin, pin, sizeof pin, pin), ZAPI_RET_FAILED);
  ROW("pending", ZAPI_ConnectUICCReader(bound), ZAPI_RET_FAILED);
  ROW("pending", ZAPI_DisconnectUICCReader(bound), ZAPI_RET_FAILED);
  /* Unlike the other smart-card calls, these two setters already report success. */
  ROW("pending", ZAPI_SetUICCReader(bound, "reader"), ZAPI_RET_SUCCESS);
  ROW("pending", ZAPI_SetUICCNAIDecoration(bound, "{decoration}"), ZAPI_RET_SUCCESS);
  memset(&eap, 0, sizeof eap);
  eap.kind = 1;
  strcpy(eap.identity, "user@wmx.test");
  eap.stringMask = ZAPI_EAP_INFO_IDENTITY;
  ROW("pending", ZAPI_ReqSetEAPInfo(bound, &eap), ZAPI_RET_FAILED);
  /* Placed among the pending rows, this row sits between the failing EAP row and the OMA-DM rows. */
  ROW("store", ZAPI_ResetToDefaultXML(bound), ZAPI_RET_SUCCESS); /* the default tree, rewritten */
  ROW("pending", ZAPI_DMCSetNodeValue(bound, "./DevDetail/SwV", 15, "1.0", 3), ZAPI_RET_SUCCESS);
  ROW("pending", ZAPI_DMCAddNode(bound, "./WiMAX/Node", 12, "v", 1), ZAPI_RET_SUCCESS);
  ROW("pending", ZAPI_DMCDrmdSetNode(bound, "./a", 3, 1, "v", 1), ZAPI_RET_SUCCESS);
  ROW("pending", ZAPI_DMCTriggerDrmd(bound), ZAPI_RET_SUCCESS);
  ROW("pending", ZAPI_DMCTriggerNormal(bound), ZAPI_RET_SUCCESS);
  ROW("pending", ZAPI_DMCTriggerFwDlContinue(bound), ZAPI_RET_SUCCESS);
  ROW("pending", ZAPI_DMCTriggerFwUpdateResult(bound, (const uint8_t*)"uri", 3, NULL, 0, 200),
      ZAPI_RET_SUCCESS);
  /* All-null arguments to the add call are refused. */
  ROW("pending", ZAPI_CmdAddSF(bound, NULL, NULL, NULL), ZAPI_RET_FAILED);
  /* slot starts out pointing at `bytes`, so the row after the call proves the failing call set it
     to NULL. */
  const struct sf_slot_t* slot = (const struct sf_slot_t*)bytes;
  ROW("pending", ZAPI_GetNextSF(bound, NULL, 2, &slot), ZAPI_RET_FAILED);
  ROW("pending", slot == NULL, 1);

  /* Closing: the device stays open for the process; the handle is gone. */
  ROW("close", ZAPI_WiMaxCloseHandle(unbound), ZAPI_RET_SUCCESS);
  /* Device index 0 is refused; the real index closes the device, while the handle itself lives on
     until it is closed. */
  ROW("close", ZAPI_WiMaxDeviceClose(bound, 0), ZAPI_RET_FAILED);
  ROW("close", ZAPI_WiMaxDeviceClose(bound, index), ZAPI_RET_SUCCESS);
  /* After the device close, the still-open handle can no longer reach the modem. */
  ROW("close", ZAPI_GetFwVersion(bound, text, sizeof text), ZAPI_RET_FAILED);
  ROW("close", ZAPI_WiMaxCloseHandle(bound), ZAPI_RET_SUCCESS);
  /* The summary is printed in every mode that runs rows, and the exit code follows the failure
     count. */
  printf("%s: %d failure(s)\n", failures ? "FAILED" : "passed", failures);
  return failures ? 1 : 0;
}

static int handles(void) {
  DeviceId id;
  memset(&id, 0, sizeof id);
  id.privilege = WIMAX_API_PRIVILEGE_READ_ONLY;
  /* A read-only session, opened before the vendor handles, so its handle is printed next to
     theirs. */
  if (WiMaxAPIOpen(&id) != WIMAX_API_RET_SUCCESS) return 1;
  ZHANDLE a = ZAPI_WiMaxOpenHandle(ZAPI_OPEN_MODE_NORMAL);
  ZHANDLE b = ZAPI_WiMaxOpenHandle(ZAPI_OPEN_MODE_ENGINEER);
  ZHANDLE c = ZAPI_WiMaxOpenHandle(ZAPI_OPEN_MODE_NONE);
  printf("sdk %u zapi %u %u %u\n", id.sdkHandle, a, b, c);
  fflush(stdout);
  char buffer[16];
  /* Reads and throws away stdin until end of file, so the test decides how long the handles stay
     open by closing the pipe. */
  while (fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  ZAPI_WiMaxCloseHandle(a);
  ZAPI_WiMaxCloseHandle(b);
  ZAPI_WiMaxCloseHandle(c);
  WiMaxAPIClose(&id);
  /* The handles are closed whatever happened, but the exit code is 0 only when all three opens
     gave a nonzero handle. */
  return a != 0 && b != 0 && c != 0 ? 0 : 1;
}

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
/* Records which handle each status callback came through, up to 8 calls; later calls are dropped
   but still wake the waiter. */
static ZHANDLE status_seen[8];
static int status_count = 0;

static void onStatus(ZHANDLE h, uint32_t status, uint32_t reason, uint32_t progress) {
  (void)status;
  (void)reason;
  (void)progress;
  pthread_mutex_lock(&mutex);
  if (status_count < 8) status_seen[status_count++] = h;
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
}

static int route(void) {
  uint8_t index = 0;
  ZHANDLE first = boundHandle(ZAPI_OPEN_MODE_ENGINEER, &index);
  /* The second call overwrites index with the same first modem, so both handles are bound to one
     device. */
  ZHANDLE second = boundHandle(ZAPI_OPEN_MODE_ENGINEER, &index);
  if (first == 0 || second == 0) return 1;
  ROW("route", ZAPI_SubscribeDeviceStatusChange(first, onStatus), ZAPI_RET_SUCCESS);
  ROW("route", ZAPI_SubscribeDeviceStatusChange(second, onStatus), ZAPI_RET_SUCCESS);
  /* Radio on through the second handle: the status callbacks go to the first. */
  uint32_t status = 0, progress = 0;
  /* The current status picks the switch direction (on at or below RF_OFF_SW, otherwise off), so a
     status change follows whatever state the modem is in. */
  ZAPI_GetDeviceStatus(second, &status, &progress);
  ROW("route", ZAPI_CmdControlPowerManagement(
                   second, status <= WIMAX_API_DEVICE_STATUS_RF_OFF_SW ? WIMAX_API_RF_ON
                                                                       : WIMAX_API_RF_OFF),
      ZAPI_RET_SUCCESS);
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 20;
  pthread_mutex_lock(&mutex);
  /* The wait ends at the first recorded callback, or when timedwait times out or fails; count then
     tells which happened. */
  while (status_count == 0 && pthread_cond_timedwait(&cond, &mutex, &deadline) == 0) {
  }
  int count = status_count;
  ZHANDLE seen = count > 0 ? status_seen[0] : 0;
  pthread_mutex_unlock(&mutex);
  ROW("route", count > 0, 1);
  ROW("route", seen, first);
  /* Closing the first hands the events to the second. */
  ROW("route", ZAPI_WiMaxCloseHandle(first), ZAPI_RET_SUCCESS);
  pthread_mutex_lock(&mutex);
  /* Cleared before the second switch, so that only callbacks caused by it are checked. */
  status_count = 0;
  pthread_mutex_unlock(&mutex);
  ZAPI_GetDeviceStatus(second, &status, &progress);
  ZAPI_CmdControlPowerManagement(second, status <= WIMAX_API_DEVICE_STATUS_RF_OFF_SW
                                             ? WIMAX_API_RF_ON
                                             : WIMAX_API_RF_OFF);
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 20;
  pthread_mutex_lock(&mutex);
  while (status_count == 0 && pthread_cond_timedwait(&cond, &mutex, &deadline) == 0) {
  }
  /* Only the first recorded callback is checked: it must come through the second handle now that
     the first is closed. */
  seen = status_count > 0 ? status_seen[0] : 0;
  pthread_mutex_unlock(&mutex);
  ROW("route", seen, second);
  ZAPI_WiMaxCloseHandle(second);
  printf("%s: %d failure(s)\n", failures ? "FAILED" : "passed", failures);
  return failures ? 1 : 0;
}

/* Slot 0 counts what the bound handle's callback sees, and slot 1 what the unbound one's sees. */
static int removed[2], inserted[2];
static ZHANDLE removal_carried[2];

static void onPresence(int which, ZHANDLE carried, uint32_t presence) {
  pthread_mutex_lock(&mutex);
  if (presence != 0) {
    ++inserted[which];
  } else {
    ++removed[which];
    /* Keeps the handle passed with the last removal, which the rows below compare with the bound
       handle. */
    removal_carried[which] = carried;
  }
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
}

static void onPresenceBound(ZHANDLE h, uint32_t presence) { onPresence(0, h, presence); }
static void onPresenceUnbound(ZHANDLE h, uint32_t presence) { onPresence(1, h, presence); }

static int presence(void) {
  uint8_t index = 0;
  ZHANDLE bound = boundHandle(ZAPI_OPEN_MODE_NORMAL, &index);
  ZHANDLE unbound = ZAPI_WiMaxOpenHandle(ZAPI_OPEN_MODE_NONE);
  if (bound == 0 || unbound == 0) return 1;
  ROW("presence", ZAPI_SubscribeDeviceInsertRemove(bound, onPresenceBound), ZAPI_RET_SUCCESS);
  ROW("presence", ZAPI_SubscribeDeviceInsertRemove(unbound, onPresenceUnbound), ZAPI_RET_SUCCESS);
  printf("ready\n");
  fflush(stdout);
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  /* Allows 120 s for the unplug and the replug together. */
  deadline.tv_sec += 120;
  pthread_mutex_lock(&mutex);
  /* The loop ends once both handles have seen at least one removal and one insertion, or when
     timedwait stops with a timeout or error. */
  while (!(removed[0] && removed[1] && inserted[0] && inserted[1]) &&
         pthread_cond_timedwait(&cond, &mutex, &deadline) == 0) {
  }
  pthread_mutex_unlock(&mutex);
  /* One removal and one return, seen by both handles; the removal carries the bound handle. */
  ROW("presence", removed[0], 1);
  ROW("presence", removed[1], 1);
  ROW("presence", inserted[0], 1);
  ROW("presence", inserted[1], 1);
  ROW("presence", removal_carried[0], bound);
  ROW("presence", removal_carried[1], bound);
  ROW("presence", ZAPI_WiMaxCloseHandle(unbound), ZAPI_RET_SUCCESS);
  ROW("presence", ZAPI_WiMaxCloseHandle(bound), ZAPI_RET_SUCCESS);
  printf("%s: %d failure(s)\n", failures ? "FAILED" : "passed", failures);
  return failures ? 1 : 0;
}

/* A Common API session with the first modem open and brought up; 0 when it cannot be had.
 * (Closing the session closes the process's modems: the next session opens it anew.) */
static int openSession(DeviceId* id, uint32_t privilege) {
  /* The record is zeroed first, so only the privilege is set when the open reads it. */
  memset(id, 0, sizeof *id);
  id->privilege = privilege;
  if (WiMaxAPIOpen(id) != WIMAX_API_RET_SUCCESS) return 0;
  HwDeviceId list[4];
  uint32_t count = 4;
  if (GetListDevice(id, list, &count) != WIMAX_API_RET_SUCCESS || count == 0) return 0;
  id->deviceIndex = list[0].deviceIndex;
  if (WiMaxDeviceOpen(id) != WIMAX_API_RET_SUCCESS) return 0;
  uint32_t status = 0, progress = 0;
  /* The same wait as in boundHandle: up to 300 polls 50 ms apart for a status other than
     UnInitialized. */
  for (int i = 0; i < 300; ++i) {
    if (GetDeviceStatus(id, &status, &progress) == WIMAX_API_RET_SUCCESS &&
        status != WIMAX_API_DEVICE_STATUS_UnInitialized) {
      return 1;
    }
    sleepMs(50);
  }
  return 0;
}

static int store(void) {
  /* Static, so that two buffers of the largest stored image stay off the stack. */
  static uint8_t first[WMX_STORED_IMAGE_MAX], again[WMX_STORED_IMAGE_MAX];
  static const uint8_t tree[] = "<MgmtTree><VerDTD>1.2</VerDTD></MgmtTree>\n";
  /* The literal's terminating zero is left out of the length that is written and compared. */
  const uint32_t tree_length = sizeof tree - 1;
  uint8_t index = 0;
  /* The vendor handle is opened first and kept through both sessions; only it makes the first
     reset, at 1027. */
  ZHANDLE h = boundHandle(ZAPI_OPEN_MODE_NORMAL, &index);
  DeviceId id;
  if (h == 0 || !openSession(&id, WIMAX_API_PRIVILEGE_READ_ONLY)) {
    fprintf(stderr, "no modem to check against\n");
    return 1;
  }
  /* Read-only: reading works, writing and the reset are refused. */
  uint32_t n = sizeof first;
  ROW("store", WmxGetStoredImage(&id, WMX_STORED_CERT_DEVICE, first, &n), WIMAX_API_RET_SUCCESS);
  ROW("store", n > 0, 1);
  const uint32_t cert_length = n;
  /* A 1-byte buffer is too small for the certificate, and n then reports its full length. */
  n = 1;
  ROW("store", WmxGetStoredImage(&id, WMX_STORED_CERT_DEVICE, first, &n),
      WIMAX_API_RET_BUFFER_SIZE_TOO_SMALL);
  ROW("store", n, cert_length);
  n = sizeof first;
  ROW("store", WmxGetStoredImage(&id, 0x0105u, first, &n), WIMAX_API_RET_FAILED); /* EAP */
  /* A null length pointer is refused even though the buffer itself is valid. */
  ROW("store", WmxGetStoredImage(&id, WMX_STORED_CERT_DEVICE, first, NULL), WIMAX_API_RET_FAILED);
  ROW("store", WmxSetStoredTree(&id, tree, tree_length, 0), WIMAX_API_RET_FAILED);
  ROW("store", WmxResetToDefaultTree(&id), WIMAX_API_RET_FAILED);
  /* This close also closes the modem; the read-write openSession below opens it again. */
  ROW("store", WiMaxAPIClose(&id), WIMAX_API_RET_SUCCESS);

  /* Read-write: a written tree reads back; each reset leaves the same default tree. */
  if (!openSession(&id, WIMAX_API_PRIVILEGE_READ_WRITE)) {
    fprintf(stderr, "no read-write session\n");
    return 1;
  }
  /* The reset made through the vendor handle fills `first` with the default tree.
     WmxResetToDefaultTree must later reproduce exactly those bytes. */
  ROW("store", ZAPI_ResetToDefaultXML(h), ZAPI_RET_SUCCESS);
  n = sizeof first;
  /* `first` is reused; the certificate read earlier is no longer needed, only its length was kept. */
  ROW("store", WmxGetStoredImage(&id, WMX_STORED_TREE, first, &n), WIMAX_API_RET_SUCCESS);
  const uint32_t default_length = n;
  /* A null tree, and then a zero length, are each refused before any real write. */
  ROW("store", WmxSetStoredTree(&id, NULL, tree_length, 0), WIMAX_API_RET_FAILED);
  ROW("store", WmxSetStoredTree(&id, tree, 0, 0), WIMAX_API_RET_FAILED);
  ROW("store", WmxSetStoredTree(&id, tree, tree_length, 0), WIMAX_API_RET_SUCCESS);
  n = sizeof again;
  ROW("store", WmxGetStoredImage(&id, WMX_STORED_TREE, again, &n), WIMAX_API_RET_SUCCESS);
  /* The tree must read back byte for byte, with the length it was written with. */
  ROW("store", n == tree_length && memcmp(again, tree, n) == 0, 1);
  ROW("store", WmxResetToDefaultTree(&id), WIMAX_API_RET_SUCCESS);
  n = sizeof again;
  ROW("store", WmxGetStoredImage(&id, WMX_STORED_TREE, again, &n), WIMAX_API_RET_SUCCESS);
  /* Compares the tree left by the Common API reset with the one left by ZAPI_ResetToDefaultXML,
     both in length and in content. */
  ROW("store", n == default_length && memcmp(again, first, n) == 0, 1);
  ROW("store", WiMaxAPIClose(&id), WIMAX_API_RET_SUCCESS);
  ROW("store", ZAPI_WiMaxCloseHandle(h), ZAPI_RET_SUCCESS);
  printf("%s: %d failure(s)\n", failures ? "FAILED" : "passed", failures);
  return failures ? 1 : 0;
}

/* Each mode needs argv[1]; a missing or unknown mode prints the usage line and exits with 2. */
int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "checks") == 0) return checks();
  if (argc >= 2 && strcmp(argv[1], "handles") == 0) return handles();
  if (argc >= 2 && strcmp(argv[1], "route") == 0) return route();
  if (argc >= 2 && strcmp(argv[1], "presence") == 0) return presence();
  if (argc >= 2 && strcmp(argv[1], "store") == 0) return store();
  fprintf(stderr, "usage: zapi_client checks|handles|route|presence|store\n");
  return 2;
}
