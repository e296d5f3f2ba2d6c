/* The network list from an outside application in plain C, linked only to libwmxsdk.so: opens the
 * API and the first modem, switches the radio on, waits (at most 30 s) for automatic scanning to
 * fill the list and prints it, one network per line:
 *   NSPID(6 hex digits) RSSI CINR TYPE NAME
 * Exit code 0 with at least one network, 1 otherwise. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "wimax_api.h"

#define MAX_NETWORKS 64

static void pause100ms(void) {
  struct timespec t = {0, 100 * 1000 * 1000};
  nanosleep(&t, NULL);
}

/* The name as UTF-8 (the stack's names are ASCII; other units are printed as '?'). */
static void printName(const WIMAX_API_WCHAR* name) {
  for (size_t i = 0; i < 130 && name[i] != 0; ++i) putchar(name[i] < 0x80 ? (int)name[i] : '?');
}

int main(void) {
  DeviceId id;
  memset(&id, 0, sizeof id);
  id.privilege = WIMAX_API_PRIVILEGE_READ_WRITE;
  if (WiMaxAPIOpen(&id) != WIMAX_API_RET_SUCCESS) {
    fprintf(stderr, "WiMaxAPIOpen failed\n");
    return 1;
  }
  HwDeviceId devices[4];
  uint32_t count = 4;
  if (GetListDevice(&id, devices, &count) != WIMAX_API_RET_SUCCESS || count == 0) {
    fprintf(stderr, "no modem\n");
    WiMaxAPIClose(&id);
    return 1;
  }
  id.deviceIndex = devices[0].deviceIndex;
  if (WiMaxDeviceOpen(&id) != WIMAX_API_RET_SUCCESS) {
    fprintf(stderr, "WiMaxDeviceOpen failed\n");
    WiMaxAPIClose(&id);
    return 1;
  }
  static NspInfo list[MAX_NETWORKS];
  uint32_t found = 0;
  int radio_asked = 0;
  for (int tries = 0; tries < 300 && found == 0; ++tries) {
    uint32_t status = 0, progress = 0;
    if (GetDeviceStatus(&id, &status, &progress) == WIMAX_API_RET_SUCCESS &&
        status <= WIMAX_API_DEVICE_STATUS_RF_OFF_SW && !radio_asked) {
      radio_asked = CmdControlPowerManagement(&id, WIMAX_API_RF_ON) == WIMAX_API_RET_SUCCESS;
    }
    uint32_t size = MAX_NETWORKS;
    if (GetNetworkList(&id, list, &size) == WIMAX_API_RET_SUCCESS) found = size;
    if (found == 0) pause100ms();
  }
  for (uint32_t i = 0; i < found; ++i) {
    printf("%06x %u %u %d ", (unsigned)list[i].NSPid, list[i].RSSI, list[i].CINR,
           (int)list[i].networkType);
    printName(list[i].NSPName);
    putchar('\n');
  }
  WiMaxDeviceClose(&id);
  WiMaxAPIClose(&id);
  return found > 0 ? 0 : 1;
}
