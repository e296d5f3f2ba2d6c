/* A connection from an outside application in plain C, linked only to libwmxsdk.so:
 *
 *   connect_capi_client NSP_NAME [PROFILE_NUMBER]
 *
 * opens the API (read-write) and the first modem, switches the radio on, waits (at most 30 s)
 * until the network list holds NSP_NAME, lists the profiles, connects (with the profile of that
 * number, or none) and waits (at most 60 s) for the connect result. Connected, it reads the link
 * status, the connected NSP and the statistics, then disconnects and waits (at most 30 s) for the
 * disconnect result and the status that follows. Every callback and record is printed, one per
 * line:
 *   profile NUMBER ID NAME
 *   status STATUS PROGRESS                 (device status callbacks, in arrival order)
 *   connect RESULT
 *   link FREQUENCY RSSI CINR TX_POWER BSID
 *   nsp NSPID NAME|REALM ACTIVATED RSSI CINR TYPE
 *   stats RX_BYTES TX_BYTES RX_PACKETS TX_PACKETS
 *   disconnect RESULT MS                   (MS: milliseconds since the disconnect call)
 *   status STATUS PROGRESS MS              (after the disconnect call)
 * Exit code 0 when connected and disconnected, 2 when the connect result was a failure, 1 for
 * anything else. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "wimax_api.h"

#define MAX_EVENTS 64

struct Event {
  char kind; /* 's' status, 'c' connect, 'd' disconnect */
  uint32_t a, b;
  long ms; /* since `since` */
};

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
static struct Event events[MAX_EVENTS];
static int event_count = 0;
static struct timespec since;

static long elapsedMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

static void record(char kind, uint32_t a, uint32_t b) {
  pthread_mutex_lock(&mutex);
  if (event_count < MAX_EVENTS) {
    struct Event e = {kind, a, b, elapsedMs()};
    events[event_count++] = e;
  }
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
}

static void onStatus(DeviceId* id, uint32_t status, uint32_t reason, uint32_t progress) {
  (void)id;
  (void)reason;
  record('s', status, progress);
}
static void onConnect(DeviceId* id, uint32_t result) {
  (void)id;
  record('c', result, 0);
}
static void onDisconnect(DeviceId* id, uint32_t result) {
  (void)id;
  record('d', result, 0);
}

/* Forgets the events so far and restarts the clock. */
static void restart(void) {
  pthread_mutex_lock(&mutex);
  event_count = 0;
  clock_gettime(CLOCK_MONOTONIC, &since);
  pthread_mutex_unlock(&mutex);
}

/* Waits (at most `seconds`) for an event of `kind` and, for a status, the status `a`; its index
 * or -1. */
static int waitEvent(char kind, uint32_t a, int seconds) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  pthread_mutex_lock(&mutex);
  int found = -1;
  for (;;) {
    for (int i = 0; i < event_count && found < 0; ++i) {
      if (events[i].kind == kind && (kind != 's' || events[i].a == a)) found = i;
    }
    if (found >= 0 || pthread_cond_timedwait(&cond, &mutex, &deadline) != 0) break;
  }
  pthread_mutex_unlock(&mutex);
  return found;
}

static void pause100ms(void) {
  struct timespec t = {0, 100 * 1000 * 1000};
  nanosleep(&t, NULL);
}

/* The text as ASCII ('?' for other units), at most `max` units. */
static void printText(const WIMAX_API_WCHAR* text, size_t max) {
  for (size_t i = 0; i < max && text[i] != 0; ++i) putchar(text[i] < 0x80 ? (int)text[i] : '?');
}

static int sameText(const WIMAX_API_WCHAR* text, size_t max, const char* expected) {
  size_t i = 0;
  for (; expected[i] != 0; ++i) {
    if (i >= max || text[i] != (WIMAX_API_WCHAR)(unsigned char)expected[i]) return 0;
  }
  return i >= max || text[i] == 0;
}

static int run(DeviceId* id, const char* nsp_name, int profile_number) {
  SubscribeDeviceStatusChange(id, onStatus);
  SubscribeConnectToNetwork(id, onConnect);
  SubscribeDisconnectToNetwork(id, onDisconnect);

  /* The radio on and the NSP in the network list. */
  static NspInfo networks[64];
  const NspInfo* nsp = NULL;
  int radio_asked = 0;
  for (int tries = 0; tries < 300 && nsp == NULL; ++tries) {
    uint32_t status = 0, progress = 0, count = 64;
    if (GetDeviceStatus(id, &status, &progress) == WIMAX_API_RET_SUCCESS &&
        status <= WIMAX_API_DEVICE_STATUS_RF_OFF_SW && status != 0 && !radio_asked) {
      radio_asked = CmdControlPowerManagement(id, WIMAX_API_RF_ON) == WIMAX_API_RET_SUCCESS;
    }
    if (GetNetworkList(id, networks, &count) == WIMAX_API_RET_SUCCESS) {
      for (uint32_t i = 0; i < count; ++i) {
        if (sameText(networks[i].NSPName, 130, nsp_name)) nsp = &networks[i];
      }
    }
    if (nsp == NULL) pause100ms();
  }
  if (nsp == NULL) {
    fprintf(stderr, "NSP '%s' not in the network list\n", nsp_name);
    return 1;
  }

  static PROFILE_INFO profiles[16];
  uint32_t profile_count = 16, profile_id = 0;
  if (GetSelectProfileList(id, profiles, &profile_count) == WIMAX_API_RET_SUCCESS) {
    for (uint32_t i = 0; i < profile_count; ++i) {
      printf("profile %u %u ", profiles[i].profileID & 0xFF, profiles[i].profileID);
      printText(profiles[i].profileName, 256);
      putchar('\n');
      if ((int)(profiles[i].profileID & 0xFF) == profile_number) profile_id = profiles[i].profileID;
    }
  }
  if (profile_number > 0 && profile_id == 0) {
    fprintf(stderr, "no profile %d\n", profile_number);
    return 1;
  }

  restart();
  WIMAX_API_RET ret = CmdConnectToNetwork(id, nsp->NSPName, profile_id);
  if (ret != WIMAX_API_RET_SUCCESS) {
    fprintf(stderr, "CmdConnectToNetwork: %u\n", ret);
    return 1;
  }
  int at = waitEvent('c', 0, 60);
  pthread_mutex_lock(&mutex);
  for (int i = 0; i < event_count && i <= at; ++i) {
    if (events[i].kind == 's') printf("status %u %u\n", events[i].a, events[i].b);
    if (events[i].kind == 'c') printf("connect %u\n", events[i].a);
  }
  uint32_t result = at >= 0 ? events[at].a : 99;
  pthread_mutex_unlock(&mutex);
  if (at < 0) {
    fprintf(stderr, "no connect result\n");
    return 1;
  }
  if (result != 0) return 2;

  LinkStatusInfo link;
  memset(&link, 0, sizeof link);
  if (GetLinkStatus(id, &link) == WIMAX_API_RET_SUCCESS) {
    printf("link %u %u %u %u %02x:%02x:%02x:%02x:%02x:%02x\n", link.centerFrequency, link.RSSI,
           link.CINR, link.txPWR, link.bsId[0], link.bsId[1], link.bsId[2], link.bsId[3],
           link.bsId[4], link.bsId[5]);
  }
  ConnectedNspInfo connected;
  memset(&connected, 0, sizeof connected);
  if (GetConnectedNSP(id, &connected) == WIMAX_API_RET_SUCCESS) {
    printf("nsp %06x ", connected.NSPid);
    printText(connected.NSPName, 129);
    putchar('|');
    printText(connected.NSPRealm, 128);
    printf(" %d %u %u %d\n", (int)connected.activated, connected.RSSI, connected.CINR,
           (int)connected.networkType);
  }
  ConnectionStatistics stats;
  memset(&stats, 0, sizeof stats);
  if (GetStatistics(id, &stats) == WIMAX_API_RET_SUCCESS) {
    printf("stats %llu %llu %llu %llu\n", (unsigned long long)stats.totalRxByte,
           (unsigned long long)stats.totalTxByte, (unsigned long long)stats.totalRxPackets,
           (unsigned long long)stats.totalTxPackets);
  }
  fflush(stdout);

  restart();
  ret = CmdDisconnectFromNetwork(id);
  if (ret != WIMAX_API_RET_SUCCESS) {
    fprintf(stderr, "CmdDisconnectFromNetwork: %u\n", ret);
    return 1;
  }
  int disconnected = waitEvent('d', 0, 30);
  int ready = waitEvent('s', WIMAX_API_DEVICE_STATUS_Ready, 30);
  pthread_mutex_lock(&mutex);
  for (int i = 0; i < event_count; ++i) {
    if (events[i].kind == 's') printf("status %u %u %ld\n", events[i].a, events[i].b, events[i].ms);
    if (events[i].kind == 'd') printf("disconnect %u %ld\n", events[i].a, events[i].ms);
  }
  pthread_mutex_unlock(&mutex);
  return disconnected >= 0 && ready >= 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: connect_capi_client NSP_NAME [PROFILE_NUMBER]\n");
    return 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &since);
  DeviceId id;
  memset(&id, 0, sizeof id);
  id.privilege = WIMAX_API_PRIVILEGE_READ_WRITE;
  if (WiMaxAPIOpen(&id) != WIMAX_API_RET_SUCCESS) {
    fprintf(stderr, "WiMaxAPIOpen failed\n");
    return 1;
  }
  HwDeviceId devices[4];
  uint32_t count = 4;
  int rc = 1;
  if (GetListDevice(&id, devices, &count) == WIMAX_API_RET_SUCCESS && count > 0) {
    id.deviceIndex = devices[0].deviceIndex;
    if (WiMaxDeviceOpen(&id) == WIMAX_API_RET_SUCCESS) {
      rc = run(&id, argv[1], argc > 2 ? atoi(argv[2]) : 0);
      WiMaxDeviceClose(&id);
    } else {
      fprintf(stderr, "WiMaxDeviceOpen failed\n");
    }
  } else {
    fprintf(stderr, "no modem\n");
  }
  WiMaxAPIClose(&id);
  fflush(stdout);
  return rc;
}
