/* An outside application of the Common API, written in C against the public header only and
 * linked only to libwmxsdk.so. The system test runs it in several modes against a service:
 *   flow              open, list, open device, subscribe, status, information, radio on with its
 *                     callbacks, radio off, close
 *   hold-rw FILE      hold the read-write privilege; write the sdkHandle to FILE; wait forever
 *   try-rw            open read-write; exit code = the result
 *   try-ro            open read-only, claim read-write in the DeviceId, try to connect (must be
 *                     refused); print the sdkHandle
 *   close-fails       with a service that refuses closes: WiMaxAPIClose still ends the session
 *   fork              a forked child cannot start the library again, and its SDKFinal and
 *                     WiMaxAPIClose release nothing of the parent's: its connection keeps working
 *                     and it stays the only read-write holder (a third process is refused)
 *   final-blocked     SDKFinal while a callback waits in a request the service does not answer
 *                     (after "callback waiting" the test stops the service, then writes a line):
 *                     it returns within 4 s; prints "final took N ms"
 *   modem N           the same sequence against the real stack with N emulated modems: only what
 *                     any modem shows (no fake-service values) */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "wimax_api.h"

static int failures = 0;

#define EXPECT_EQ(actual, expected)                                                             \
  do {                                                                                          \
    unsigned long a_ = (unsigned long)(actual), e_ = (unsigned long)(expected);                 \
    if (a_ != e_) {                                                                             \
      fprintf(stderr, "%s:%d: %s is %lu, expected %lu\n", __FILE__, __LINE__, #actual, a_, e_); \
      ++failures;                                                                               \
    }                                                                                           \
  } while (0)

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
static int last_power = -1;
static int last_status = -1;
static int status_calls = 0;

static void onStatus(DeviceId* id, uint32_t status, uint32_t reason, uint32_t progress) {
  (void)reason;
  (void)progress;
  pthread_mutex_lock(&mutex);
  if (id->deviceIndex != 0) last_status = (int)status;
  ++status_calls;
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
}

static void onPower(DeviceId* id, uint32_t state) {
  (void)id;
  pthread_mutex_lock(&mutex);
  last_power = (int)state;
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
}

/* Waits (at most 20 s) until the callbacks reported `power` and `status`. */
static int waitFor(int power, int status) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 20;
  pthread_mutex_lock(&mutex);
  int ok = 1;
  while (last_power != power || last_status != status) {
    if (pthread_cond_timedwait(&cond, &mutex, &deadline) != 0) {
      ok = 0;
      break;
    }
  }
  pthread_mutex_unlock(&mutex);
  return ok;
}

static int ascii(const WIMAX_API_WCHAR* text, const char* expected) {
  size_t i = 0;
  for (; expected[i] != 0; ++i) {
    if (text[i] != (WIMAX_API_WCHAR)(unsigned char)expected[i]) return 0;
  }
  return text[i] == 0;
}

static DeviceId openApi(uint32_t privilege, WIMAX_API_RET* ret) {
  DeviceId id;
  memset(&id, 0, sizeof id);
  id.privilege = privilege;
  *ret = WiMaxAPIOpen(&id);
  return id;
}

static int openFirstDevice(DeviceId* id) {
  HwDeviceId list[4];
  uint32_t count = 4;
  if (GetListDevice(id, list, &count) != WIMAX_API_RET_SUCCESS || count == 0) return 0;
  id->deviceIndex = list[0].deviceIndex;
  return WiMaxDeviceOpen(id) == WIMAX_API_RET_SUCCESS;
}

static int flow(void) {
  WIMAX_API_RET ret;
  DeviceId id = openApi(WIMAX_API_PRIVILEGE_READ_WRITE, &ret);
  EXPECT_EQ(ret, WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(id.structureSize, sizeof(DeviceId));
  EXPECT_EQ(id.apiVersion, WIMAX_API_VERSION);
  EXPECT_EQ(WiMaxAPIOpen(&id), WIMAX_API_RET_FAILED); /* one open per process */

  HwDeviceId list[4];
  uint32_t count = 0;
  EXPECT_EQ(GetListDevice(&id, list, &count), WIMAX_API_RET_FAILED);
  EXPECT_EQ(count, 0);
  count = 1;
  EXPECT_EQ(GetListDevice(&id, list, &count), WIMAX_API_RET_BUFFER_SIZE_TOO_SMALL);
  EXPECT_EQ(count, 2);
  count = 4;
  EXPECT_EQ(GetListDevice(&id, list, &count), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(list[0].structureSize, sizeof(HwDeviceId));
  EXPECT_EQ(list[0].deviceIndex, 1);
  EXPECT_EQ(list[1].deviceIndex, 2);
  EXPECT_EQ(ascii(list[0].deviceName, "Wavora WiMAX modem 1"), 1);

  id.deviceIndex = list[0].deviceIndex;
  EXPECT_EQ(WiMaxDeviceOpen(&id), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(id.devicePresenceStatus, 1);
  EXPECT_EQ(SubscribeDeviceStatusChange(&id, onStatus), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(SubscribeControlPowerManagement(&id, onPower), WIMAX_API_RET_SUCCESS);

  uint32_t status = 99, progress = 0;
  EXPECT_EQ(GetDeviceStatus(&id, &status, &progress), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(status, WIMAX_API_DEVICE_STATUS_RF_OFF_SW);

  DeviceInfo info;
  memset(&info, 0, sizeof info);
  EXPECT_EQ(GetDeviceInformation(&id, &info), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(info.structureSize, sizeof(DeviceInfo));
  EXPECT_EQ(ascii(info.hwVersion.version, "1.2.3.4"), 1);
  EXPECT_EQ(ascii(info.asicVersion.version, "5.6.7.8"), 1);
  EXPECT_EQ(ascii(info.vendorName, "Zelk Semiconductor"), 1);
  EXPECT_EQ(info.macAddress[1], 0x1E);

  EXPECT_EQ(CmdControlPowerManagement(&id, WIMAX_API_RF_ON), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(waitFor(WIMAX_API_RF_ON, WIMAX_API_DEVICE_STATUS_Ready), 1);
  EXPECT_EQ(GetDeviceStatus(&id, &status, &progress), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(status, WIMAX_API_DEVICE_STATUS_Ready);
  /* Already on: nothing to do, still a success. */
  EXPECT_EQ(CmdControlPowerManagement(&id, WIMAX_API_RF_ON), WIMAX_API_RET_SUCCESS);

  LinkStatusInfo link;
  EXPECT_EQ(GetLinkStatus(&id, &link), WIMAX_API_RET_FAILED); /* not connected */
  ConnectedNspInfo nsp;
  EXPECT_EQ(GetConnectedNSP(&id, &nsp), WIMAX_API_RET_LINK_NOT_CONNECTED);

  NspInfo networks[2];
  count = 2;
  EXPECT_EQ(GetNetworkList(&id, networks, &count), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(networks[0].NSPid, 0x000102);
  EXPECT_EQ(ascii(networks[0].NSPName, "Emulated Home NSP"), 1);

  EXPECT_EQ(CmdControlPowerManagement(&id, WIMAX_API_RF_OFF), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(waitFor(WIMAX_API_RF_OFF, WIMAX_API_DEVICE_STATUS_RF_OFF_SW), 1);

  EXPECT_EQ(WiMaxDeviceClose(&id), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(GetDeviceStatus(&id, &status, &progress), WIMAX_API_RET_FAILED); /* not open */
  EXPECT_EQ(WiMaxAPIClose(&id), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(GetListDevice(&id, list, &count), WIMAX_API_RET_FAILED); /* API closed */
  return failures == 0 ? 0 : 1;
}

static int modemFlow(uint32_t modems) {
  WIMAX_API_RET ret;
  DeviceId id = openApi(WIMAX_API_PRIVILEGE_READ_WRITE, &ret);
  EXPECT_EQ(ret, WIMAX_API_RET_SUCCESS);

  HwDeviceId list[8];
  uint32_t count = 0;
  EXPECT_EQ(GetListDevice(&id, list, &count), WIMAX_API_RET_FAILED);
  if (modems > 1) {
    count = modems - 1;
    EXPECT_EQ(GetListDevice(&id, list, &count), WIMAX_API_RET_BUFFER_SIZE_TOO_SMALL);
    EXPECT_EQ(count, modems);
  }
  count = 8;
  EXPECT_EQ(GetListDevice(&id, list, &count), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(count, modems);
  if (count == 0) return 1;
  EXPECT_EQ(list[0].deviceIndex, 1);

  id.deviceIndex = list[0].deviceIndex;
  EXPECT_EQ(WiMaxDeviceOpen(&id), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(SubscribeDeviceStatusChange(&id, onStatus), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(SubscribeControlPowerManagement(&id, onPower), WIMAX_API_RET_SUCCESS);
  /* The service brings the device up after answering the open: uninitialized until then. */
  uint32_t status = 99, progress = 0;
  for (int i = 0; i < 400; ++i) {
    EXPECT_EQ(GetDeviceStatus(&id, &status, &progress), WIMAX_API_RET_SUCCESS);
    if (status != WIMAX_API_DEVICE_STATUS_UnInitialized) break;
    usleep(50000);
  }
  EXPECT_EQ(status, WIMAX_API_DEVICE_STATUS_RF_OFF_SW);

  EXPECT_EQ(CmdControlPowerManagement(&id, WIMAX_API_RF_ON), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(waitFor(WIMAX_API_RF_ON, WIMAX_API_DEVICE_STATUS_Ready), 1);
  EXPECT_EQ(GetDeviceStatus(&id, &status, &progress), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(status, WIMAX_API_DEVICE_STATUS_Ready);
  EXPECT_EQ(CmdControlPowerManagement(&id, WIMAX_API_RF_OFF), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(waitFor(WIMAX_API_RF_OFF, WIMAX_API_DEVICE_STATUS_RF_OFF_SW), 1);

  EXPECT_EQ(WiMaxDeviceClose(&id), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(WiMaxAPIClose(&id), WIMAX_API_RET_SUCCESS);
  return failures == 0 ? 0 : 1;
}

static int holdRw(const char* file) {
  WIMAX_API_RET ret;
  DeviceId id = openApi(WIMAX_API_PRIVILEGE_READ_WRITE, &ret);
  if (ret != WIMAX_API_RET_SUCCESS) return 1;
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp", file);
  FILE* f = fopen(tmp, "w");
  if (f == NULL) return 1;
  fprintf(f, "%u\n", id.sdkHandle);
  fclose(f);
  rename(tmp, file);
  for (;;) pause();
}

static int tryRo(void) {
  WIMAX_API_RET ret;
  DeviceId id = openApi(WIMAX_API_PRIVILEGE_READ_ONLY, &ret);
  EXPECT_EQ(ret, WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(openFirstDevice(&id), 1);
  /* Editing the record does not grant what the open did not. */
  id.privilege = WIMAX_API_PRIVILEGE_READ_WRITE;
  const WIMAX_API_WCHAR name[] = {'N', 'S', 'P', 0};
  EXPECT_EQ(CmdConnectToNetwork(&id, name, 1), WIMAX_API_RET_PERMISSON_DENIED);
  EXPECT_EQ(CmdDisconnectFromNetwork(&id), WIMAX_API_RET_PERMISSON_DENIED);
  printf("%u\n", id.sdkHandle);
  EXPECT_EQ(WiMaxAPIClose(&id), WIMAX_API_RET_SUCCESS);
  return failures == 0 ? 0 : 1;
}

static int closeFails(void) {
  WIMAX_API_RET ret;
  DeviceId id = openApi(WIMAX_API_PRIVILEGE_READ_WRITE, &ret);
  EXPECT_EQ(ret, WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(openFirstDevice(&id), 1);
  EXPECT_EQ(WiMaxAPIClose(&id), WIMAX_API_RET_SUCCESS);
  /* The session ended anyway: the API and the read-write privilege are free again. */
  DeviceId again = openApi(WIMAX_API_PRIVILEGE_READ_WRITE, &ret);
  EXPECT_EQ(ret, WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(WiMaxAPIClose(&again), WIMAX_API_RET_SUCCESS);
  return failures == 0 ? 0 : 1;
}

static const char* self_path = "";

/* Runs this program in `mode` as another process; its exit code (-1 when it did not exit). */
static int runSelf(const char* mode) {
  pid_t pid = fork();
  if (pid == 0) {
    execl(self_path, self_path, mode, (char*)NULL);
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

static int forkChild(void) {
  WIMAX_API_RET ret;
  DeviceId id = openApi(WIMAX_API_PRIVILEGE_READ_WRITE, &ret);
  EXPECT_EQ(ret, WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(openFirstDevice(&id), 1);
  pid_t child = fork();
  if (child == 0) {
    /* The library's context is the parent's: calls fail here, it cannot be started again, and
     * ending it or closing the API releases nothing of the parent's; exit() unloads it. */
    uint32_t status, progress;
    int ok = GetDeviceStatus(&id, &status, &progress) == WIMAX_API_RET_FAILED;
    ok = ok && SDKInit() == WIMAX_API_RET_FAILED;
    SDKFinal();
    WiMaxAPIClose(&id);
    exit(ok ? 0 : 1);
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  EXPECT_EQ(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0, 1);
  /* The parent is still the only read-write holder. */
  EXPECT_EQ(runSelf("try-rw"), WIMAX_API_RET_PERMISSON_DENIED);
  /* The service brings the device up after answering the open: uninitialized until then. */
  uint32_t status = WIMAX_API_DEVICE_STATUS_UnInitialized, progress = 0;
  for (int i = 0; i < 400 && status == WIMAX_API_DEVICE_STATUS_UnInitialized; ++i) {
    if (i > 0) usleep(50000);
    if (GetDeviceStatus(&id, &status, &progress) != WIMAX_API_RET_SUCCESS) break;
  }
  EXPECT_EQ(GetDeviceStatus(&id, &status, &progress), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(status, WIMAX_API_DEVICE_STATUS_RF_OFF_SW);
  EXPECT_EQ(WiMaxAPIClose(&id), WIMAX_API_RET_SUCCESS);
  return failures == 0 ? 0 : 1;
}

static int entered = 0, go = 0, returned = 0;

static void onStatusThenBlock(DeviceId* id, uint32_t status, uint32_t reason, uint32_t progress) {
  (void)reason;
  (void)progress;
  pthread_mutex_lock(&mutex);
  int first = entered == 0;
  entered = 1;
  pthread_cond_broadcast(&cond);
  while (first && !go) pthread_cond_wait(&cond, &mutex);
  pthread_mutex_unlock(&mutex);
  if (!first) return;
  /* The service does not answer now: only the library's stop ends this wait early. */
  (void)GetDeviceStatus(id, &status, &progress);
  pthread_mutex_lock(&mutex);
  returned = 1;
  pthread_mutex_unlock(&mutex);
}

static int finalBlocked(void) {
  WIMAX_API_RET ret;
  DeviceId id = openApi(WIMAX_API_PRIVILEGE_READ_ONLY, &ret);
  EXPECT_EQ(ret, WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(openFirstDevice(&id), 1);
  EXPECT_EQ(SubscribeDeviceStatusChange(&id, onStatusThenBlock), WIMAX_API_RET_SUCCESS);
  /* The service brings the device up after answering the open. */
  uint32_t status = WIMAX_API_DEVICE_STATUS_UnInitialized, progress = 0;
  for (int i = 0; i < 400 && status == WIMAX_API_DEVICE_STATUS_UnInitialized; ++i) {
    if (GetDeviceStatus(&id, &status, &progress) != WIMAX_API_RET_SUCCESS) break;
    usleep(50000);
  }
  EXPECT_EQ(CmdControlPowerManagement(&id, WIMAX_API_RF_ON), WIMAX_API_RET_SUCCESS);
  pthread_mutex_lock(&mutex);
  while (!entered) pthread_cond_wait(&cond, &mutex);
  pthread_mutex_unlock(&mutex);
  printf("callback waiting\n");
  fflush(stdout);
  char line[16];
  if (fgets(line, sizeof line, stdin) == NULL) return 1;
  pthread_mutex_lock(&mutex);
  go = 1;
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
  usleep(300000); /* the callback's request is on its way */
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  SDKFinal();
  clock_gettime(CLOCK_MONOTONIC, &end);
  long ms = (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
  printf("final took %ld ms\n", ms);
  pthread_mutex_lock(&mutex);
  EXPECT_EQ(returned, 1);
  pthread_mutex_unlock(&mutex);
  EXPECT_EQ(ms < 4000, 1);
  return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  self_path = argv[0];
  if (strcmp(argv[1], "final-blocked") == 0) return finalBlocked();
  if (strcmp(argv[1], "flow") == 0) return flow();
  if (strcmp(argv[1], "hold-rw") == 0 && argc > 2) return holdRw(argv[2]);
  if (strcmp(argv[1], "try-rw") == 0) {
    WIMAX_API_RET ret;
    DeviceId id = openApi(WIMAX_API_PRIVILEGE_READ_WRITE, &ret);
    if (ret == WIMAX_API_RET_SUCCESS) WiMaxAPIClose(&id);
    return (int)ret;
  }
  if (strcmp(argv[1], "try-ro") == 0) return tryRo();
  if (strcmp(argv[1], "close-fails") == 0) return closeFails();
  if (strcmp(argv[1], "fork") == 0) return forkChild();
  if (strcmp(argv[1], "modem") == 0 && argc > 2) return modemFlow((uint32_t)atoi(argv[2]));
  return 2;
}
