/*
 * wimax_api.h
 *
 * The WiMAX Forum Common API offered by libwmxsdk.so: the records an application reads, the
 * result codes, the callbacks it may subscribe to and the functions it calls; then the library's
 * vendor API (functions beginning ZAPI_). Plain C (C99 or later, or C++), so any application can
 * compile against it and link with -lwmxsdk.
 *
 * Strings are UTF-16 code units (`WIMAX_API_WCHAR`, two bytes each, NUL-terminated); they are
 * never `wchar_t`, whose size differs between platforms. Every record has a fixed layout that
 * the static assertions at the end of this file pin down.
 *
 * Threads: the functions may be called from any thread. Callbacks run on the library's callback
 * thread, one at a time, in arrival order; a callback may call back into the library. The
 * `DeviceId` passed to a callback, and any record it points to, is valid only during the call.
 */
#ifndef WMX_WIMAX_API_H_
#define WMX_WIMAX_API_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define WIMAX_API_EXPORT __attribute__((visibility("default")))
#else
#define WIMAX_API_EXPORT
#endif

/* One UTF-16 code unit. */
typedef uint16_t WIMAX_API_WCHAR;

/* Result of every function. */
typedef uint32_t WIMAX_API_RET;

#define WIMAX_API_RET_SUCCESS 1u
#define WIMAX_API_RET_FAILED 2u
/* The array was too small; the count argument now holds the number needed. */
#define WIMAX_API_RET_BUFFER_SIZE_TOO_SMALL 3u
#define WIMAX_API_RET_PERMISSON_DENIED 4u
#define WIMAX_API_RET_INVALID_PRIVILEGE 6u
#define WIMAX_API_RET_LINK_NOT_CONNECTED 8u
/* GetContactInformation: the device has no contact information to give. */
#define WIMAX_API_RET_NO_CONTACT_INFORMATION 14u

/* DeviceId.privilege */
#define WIMAX_API_PRIVILEGE_READ_WRITE 0u
#define WIMAX_API_PRIVILEGE_READ_ONLY 1u

/* Device status (GetDeviceStatus, the status callback). */
#define WIMAX_API_DEVICE_STATUS_UnInitialized 0u
#define WIMAX_API_DEVICE_STATUS_RF_OFF_HW_SW 1u
#define WIMAX_API_DEVICE_STATUS_RF_OFF_HW 2u
#define WIMAX_API_DEVICE_STATUS_RF_OFF_SW 3u
#define WIMAX_API_DEVICE_STATUS_Ready 4u
#define WIMAX_API_DEVICE_STATUS_Scanning 5u
#define WIMAX_API_DEVICE_STATUS_Connecting 6u
#define WIMAX_API_DEVICE_STATUS_Data_Connected 7u

/* Connection progress while connecting. */
#define WIMAX_API_DEVICE_CONNECTION_PROGRESS_Ranging 0u
#define WIMAX_API_DEVICE_CONNECTION_PROGRESS_SBC 1u
#define WIMAX_API_DEVICE_CONNECTION_PROGRESS_EAP_authentication_Device 2u
#define WIMAX_API_DEVICE_CONNECTION_PROGRESS_EAP_authentication_User 3u
#define WIMAX_API_DEVICE_CONNECTION_PROGRESS_3_way_handshake 4u
#define WIMAX_API_DEVICE_CONNECTION_PROGRESS_Registration 5u
#define WIMAX_API_DEVICE_CONNECTION_PROGRESS_De_registration 6u
#define WIMAX_API_DEVICE_CONNECTION_PROGRESS_Registered 7u

/* Power states (CmdControlPowerManagement, the power callback). */
#define WIMAX_API_RF_ON 0u
#define WIMAX_API_RF_OFF 1u

/* The version WiMaxAPIOpen writes into DeviceId.apiVersion. */
#define WIMAX_API_VERSION 0x00010002u

/* The caller's handle on the API, 24 bytes. Filled by WiMaxAPIOpen (the caller sets only
 * privilege) and passed to every other function; deviceIndex selects the modem. */
typedef struct DeviceId {
  uint32_t structureSize;
  uint32_t sdkHandle;
  uint32_t privilege;
  uint8_t deviceIndex;
  uint32_t apiVersion;
  uint32_t devicePresenceStatus;
} DeviceId;

/* One modem of GetListDevice, 524 bytes. */
typedef struct HwDeviceId {
  uint32_t structureSize;
  uint8_t deviceIndex;
  WIMAX_API_WCHAR deviceName[256];
  uint32_t deviceType;
} HwDeviceId;

/* One network (GetNetworkList, the wide-scan callback), 276 bytes. */
typedef struct NspInfo {
  uint32_t structureSize;
  WIMAX_API_WCHAR NSPName[130];
  uint32_t NSPid;
  uint8_t RSSI;
  uint8_t CINR;
  uint32_t networkType;
} NspInfo;

/* The network of the current connection (GetConnectedNSP), 536 bytes. */
typedef struct ConnectedNspInfo {
  uint32_t structureSize;
  WIMAX_API_WCHAR NSPName[129];
  WIMAX_API_WCHAR NSPRealm[128];
  uint32_t NSPid;
  uint32_t activated;
  uint8_t RSSI;
  uint8_t CINR;
  uint32_t networkType;
} ConnectedNspInfo;

/* The radio link while connecting or connected (GetLinkStatus), 20 bytes. */
typedef struct LinkStatusInfo {
  uint32_t structureSize;
  uint32_t centerFrequency;
  uint8_t RSSI;
  uint8_t CINR;
  uint8_t txPWR;
  uint8_t bsId[6];
} LinkStatusInfo;

/* One subscription (GetSelectProfileList, SetSelectProfile), 520 bytes. */
typedef struct PROFILE_INFO {
  uint32_t structureSize;
  uint32_t profileID;
  WIMAX_API_WCHAR profileName[256];
} PROFILE_INFO;

/* One roaming partner (GetRoamingList), 16 bytes. */
typedef struct RoamingInfo {
  uint32_t structureSize;
  uint32_t roamingType; /* always 1 */
  uint32_t index;       /* position in the list, from 0 */
  uint32_t nspId;
} RoamingInfo;

/* One version text of DeviceInfo, 1028 bytes. */
typedef struct DeviceVersion {
  uint32_t structureSize;
  WIMAX_API_WCHAR name[256];
  WIMAX_API_WCHAR version[256];
} DeviceVersion;

/* Versions and identity of the modem (GetDeviceInformation), 5152 bytes. The library writes the
 * version texts, macAddress and vendorName; the DeviceVersion names are left as passed. */
typedef struct DeviceInfo {
  uint32_t structureSize;
  DeviceVersion hwVersion;
  DeviceVersion swVersion;
  DeviceVersion rfVersion;
  DeviceVersion asicVersion;
  uint8_t macAddress[6];
  WIMAX_API_WCHAR vendorName[256];
  uint32_t vendorSpecificInforIncl;
  WIMAX_API_WCHAR vendorSpecificInfo[256];
} DeviceInfo;

/* Traffic counters of the current connection (GetStatistics), 40 bytes. The pad is explicit:
 * an ABI that aligns 64-bit numbers to 4 bytes (32-bit x86) would otherwise put the counters at
 * offset 4. */
typedef struct ConnectionStatistics {
  uint32_t structureSize;
  uint32_t reserved;
  uint64_t totalRxByte;
  uint64_t totalTxByte;
  uint64_t totalRxPackets;
  uint64_t totalTxPackets;
} ConnectionStatistics;

/* The modem interface's IPv4 configuration (GetIPInformation), 160 bytes. Addresses are in
 * network order and all zero when the interface has none; leaseRemaining counts the seconds
 * left of the current lease (0 without one); domain is NUL-terminated. */
typedef struct IpInformation {
  uint32_t structureSize;
  uint8_t ipAddress[4];
  uint8_t subnetMask[4];
  uint8_t gateway[4];
  uint32_t leaseTime;
  uint32_t leaseRemaining;
  uint8_t dnsServer[2][4];
  char domain[128];
} IpInformation;

/* Callbacks. The DeviceId names the device the event is about. */
typedef void (*IndDeviceStatusUpdate)(DeviceId* pDeviceId, uint32_t deviceStatus,
                                      uint32_t statusReason, uint32_t connectionProgress);
typedef void (*IndDeviceInsertRemove)(DeviceId* pDeviceId, uint32_t cardPresence);
typedef void (*IndControlPowerManagement)(DeviceId* pDeviceId, uint32_t powerState);
typedef void (*IndConnectToNetwork)(DeviceId* pDeviceId, uint32_t networkConnectionResponse);
typedef void (*IndDisconnectToNetwork)(DeviceId* pDeviceId, uint32_t networkDisconnectResponse);
typedef void (*IndNetworkSearchWideScan)(DeviceId* pDeviceId, NspInfo* pNspList, uint32_t listSize);
typedef void (*IndProvisioningOperation)(DeviceId* pDeviceId, uint32_t provisioningOperation,
                                         uint32_t contactType);
typedef void (*IndScanModeChange)(DeviceId* pDeviceId, uint32_t scanMode);
typedef void (*IndPackageUpdate)(DeviceId* pDeviceId, uint32_t packageUpdateState);
typedef void (*IndNoti)(DeviceId* pDeviceId, uint8_t notiType, uint8_t notiCode,
                        const uint8_t* pData, uint32_t dataLength);

/* Library start and stop. The library starts itself when loaded; SDKInit retries the start
 * after the service was unavailable (SUCCESS when the library is on afterwards). */
WIMAX_API_EXPORT WIMAX_API_RET SDKInit(void);
WIMAX_API_EXPORT WIMAX_API_RET SDKFinal(void);

/* Opening the API and the modem. */
WIMAX_API_EXPORT WIMAX_API_RET WiMaxAPIOpen(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET WiMaxAPIClose(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET GetListDevice(DeviceId* pDeviceId, HwDeviceId* pHwDeviceIdList,
                                             uint32_t* pHwDeviceIdListSize);
WIMAX_API_EXPORT WIMAX_API_RET WiMaxDeviceOpen(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET WiMaxDeviceClose(DeviceId* pDeviceId);

/* Commands. */
WIMAX_API_EXPORT WIMAX_API_RET CmdControlPowerManagement(DeviceId* pDeviceId, uint32_t powerState);
WIMAX_API_EXPORT WIMAX_API_RET CmdResetWimaxDevice(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET CmdResetToFactorySettings(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET CmdConnectToNetwork(DeviceId* pDeviceId,
                                                   const WIMAX_API_WCHAR* nspName,
                                                   uint32_t profileId);
WIMAX_API_EXPORT WIMAX_API_RET CmdDisconnectFromNetwork(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET CmdNetworkSearchWideScan(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET CmdCancelWideScan(DeviceId* pDeviceId);

/* Information. Array functions take the array's capacity in *pCount and return the number
 * written (or needed, with WIMAX_API_RET_BUFFER_SIZE_TOO_SMALL). */
WIMAX_API_EXPORT WIMAX_API_RET GetNetworkList(DeviceId* pDeviceId, NspInfo* pNspList,
                                              uint32_t* pListSize);
WIMAX_API_EXPORT WIMAX_API_RET GetRoamingList(DeviceId* pDeviceId, uint32_t reserved,
                                              RoamingInfo* pRoamingList, uint32_t* pListSize);
WIMAX_API_EXPORT WIMAX_API_RET GetSelectProfileList(DeviceId* pDeviceId, PROFILE_INFO* pProfileList,
                                                    uint32_t* pListSize);
WIMAX_API_EXPORT WIMAX_API_RET SetSelectProfile(DeviceId* pDeviceId, const PROFILE_INFO* pProfile);
WIMAX_API_EXPORT WIMAX_API_RET GetLinkStatus(DeviceId* pDeviceId, LinkStatusInfo* pLinkStatus);
WIMAX_API_EXPORT WIMAX_API_RET GetDeviceInformation(DeviceId* pDeviceId, DeviceInfo* pDeviceInfo);
WIMAX_API_EXPORT WIMAX_API_RET GetConnectedNSP(DeviceId* pDeviceId,
                                               ConnectedNspInfo* pConnectedNsp);
WIMAX_API_EXPORT WIMAX_API_RET GetStatistics(DeviceId* pDeviceId,
                                             ConnectionStatistics* pStatistics);
WIMAX_API_EXPORT WIMAX_API_RET GetDeviceStatus(DeviceId* pDeviceId, uint32_t* pDeviceStatus,
                                               uint32_t* pConnectionProgress);
WIMAX_API_EXPORT WIMAX_API_RET SetScanInterval(DeviceId* pDeviceId, uint32_t scanInterval);
WIMAX_API_EXPORT WIMAX_API_RET SetScanMode(DeviceId* pDeviceId, uint32_t scanMode);
WIMAX_API_EXPORT WIMAX_API_RET GetScanMode(DeviceId* pDeviceId, uint32_t* pScanMode);
WIMAX_API_EXPORT WIMAX_API_RET SetCR801Connect(DeviceId* pDeviceId, uint32_t enable);

/* Kept for completeness of the interface: they validate the DeviceId and return; nothing is
 * written to the out arguments. */
WIMAX_API_EXPORT WIMAX_API_RET GetErrorString(DeviceId* pDeviceId, WIMAX_API_RET errorCode,
                                              WIMAX_API_WCHAR* buffer, uint32_t* pLength);
WIMAX_API_EXPORT WIMAX_API_RET GetIPInformation(DeviceId* pDeviceId, IpInformation* pIpInfo);
WIMAX_API_EXPORT WIMAX_API_RET GetIPInterfaceIndex(DeviceId* pDeviceId, void* pInterfaceInfo);
WIMAX_API_EXPORT WIMAX_API_RET SetRoamingMode(DeviceId* pDeviceId, uint32_t roamingMode);
WIMAX_API_EXPORT WIMAX_API_RET GetRoamingMode(DeviceId* pDeviceId, uint32_t* pRoamingMode);
WIMAX_API_EXPORT WIMAX_API_RET GetProvisioningStatus(DeviceId* pDeviceId,
                                                     const WIMAX_API_WCHAR* nspName,
                                                     uint32_t* pProvisioningStatus);
WIMAX_API_EXPORT WIMAX_API_RET GetPackageInformation(DeviceId* pDeviceId, void* pPackageInfo);
WIMAX_API_EXPORT WIMAX_API_RET SetPackageUpdateState(DeviceId* pDeviceId,
                                                     uint32_t packageUpdateState);
WIMAX_API_EXPORT WIMAX_API_RET GetContactInformation(DeviceId* pDeviceId,
                                                     const WIMAX_API_WCHAR* nspName,
                                                     void* pContactInfo, uint32_t* pListSize);

/* Subscriptions: one callback per kind; subscribing again replaces it. */
WIMAX_API_EXPORT WIMAX_API_RET SubscribeDeviceStatusChange(DeviceId* pDeviceId,
                                                           IndDeviceStatusUpdate callback);
WIMAX_API_EXPORT WIMAX_API_RET SubscribeDeviceInsertRemove(DeviceId* pDeviceId,
                                                           IndDeviceInsertRemove callback);
WIMAX_API_EXPORT WIMAX_API_RET SubscribeControlPowerManagement(DeviceId* pDeviceId,
                                                               IndControlPowerManagement callback);
WIMAX_API_EXPORT WIMAX_API_RET SubscribeConnectToNetwork(DeviceId* pDeviceId,
                                                         IndConnectToNetwork callback);
WIMAX_API_EXPORT WIMAX_API_RET SubscribeDisconnectToNetwork(DeviceId* pDeviceId,
                                                            IndDisconnectToNetwork callback);
WIMAX_API_EXPORT WIMAX_API_RET SubscribeNetworkSearchWideScan(DeviceId* pDeviceId,
                                                              IndNetworkSearchWideScan callback);
WIMAX_API_EXPORT WIMAX_API_RET SubscribeProvisioningOperation(DeviceId* pDeviceId,
                                                              IndProvisioningOperation callback);
WIMAX_API_EXPORT WIMAX_API_RET SubscribeScanModeChange(DeviceId* pDeviceId,
                                                       IndScanModeChange callback);
WIMAX_API_EXPORT WIMAX_API_RET SubscribePackageUpdate(DeviceId* pDeviceId,
                                                      IndPackageUpdate callback);
WIMAX_API_EXPORT WIMAX_API_RET SubscribeNoti(DeviceId* pDeviceId, IndNoti callback);

WIMAX_API_EXPORT WIMAX_API_RET UnsubscribeDeviceStatusChange(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET UnsubscribeDeviceInsertRemove(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET UnsubscribeControlPowerManagement(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET UnsubscribeConnectToNetwork(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET UnsubscribeDisconnectToNetwork(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET UnsubscribeNetworkSearchWideScan(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET UnsubscribeProvisioningOperation(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET UnsubscribeScanModeChange(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET UnsubscribePackageUpdate(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET UnsubscribeNoti(DeviceId* pDeviceId);

/* The modem's store: the management tree and the certificates kept in the modem. Image types: */
#define WMX_STORED_TREE 0x0100u
#define WMX_STORED_CERT_DEVICE 0x0101u
#define WMX_STORED_CERT_CRT0 0x0102u
#define WMX_STORED_CERT_CRT1 0x0103u
#define WMX_STORED_CERT_CRT2 0x0104u
#define WMX_STORED_CERT_LARGE 0x0106u
/* The largest stored image content (a tree text). */
#define WMX_STORED_IMAGE_MAX 131072u
/* WmxSetStoredTree flag: restart the modem's firmware once the tree is written. */
#define WMX_STORED_TREE_RESTART 0x1u

/* WmxGetStoredImage reads the management tree from the modem, or a certificate as the service
 * read it when the modem was opened. *pLength: the buffer's size in, the image's length out (or
 * the size needed, with WIMAX_API_RET_BUFFER_SIZE_TOO_SMALL). A tree is read from the modem at
 * every call: pass a buffer of WMX_STORED_IMAGE_MAX bytes. */
WIMAX_API_EXPORT WIMAX_API_RET WmxGetStoredImage(DeviceId* pDeviceId, uint32_t imageType,
                                                 uint8_t* pBuffer, uint32_t* pLength);
/* WmxSetStoredTree writes `length` (1..WMX_STORED_IMAGE_MAX) bytes of text as the modem's
 * management tree; WmxResetToDefaultTree writes the default tree. Both need read-write
 * privilege. */
WIMAX_API_EXPORT WIMAX_API_RET WmxSetStoredTree(DeviceId* pDeviceId, const uint8_t* pText,
                                                uint32_t length, uint32_t flags);
WIMAX_API_EXPORT WIMAX_API_RET WmxResetToDefaultTree(DeviceId* pDeviceId);

/* The checks every function makes, exported for the library's other interfaces:
 * SAPI_CommonErrChk validates the DeviceId; SAPI_CommonErrAndOpenChk also resolves its
 * deviceIndex to an open modem and returns that modem's handle. */
WIMAX_API_EXPORT WIMAX_API_RET SAPI_CommonErrChk(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET SAPI_CommonErrAndOpenChk(DeviceId* pDeviceId,
                                                        uint16_t* pDeviceHandle);

/* ---- Vendor API --------------------------------------------------------------------------
 *
 * Numbered API handles, each with its own open mode and its own callbacks, bound to one modem at
 * a time; the operations of the Common API on the bound modem; and the vendor operations the
 * Common API lacks: raw modem control messages, smart card (UICC) and EAP settings, device
 * management (OMA-DM), versions, neighbour information.
 *
 * Results: ZAPI_RET_SUCCESS, ZAPI_RET_FAILED (also: unknown handle, no modem bound or open,
 * request refused or failed, argument out of bounds), ZAPI_RET_BUFFER_SIZE_TOO_SMALL and, for
 * ZAPI_DMCTriggerFwDlContinue only, ZAPI_RET_BUSY. ZAPI_WiMaxOpenHandle returns a handle, 0 on
 * failure. Handles come from a counter shared with WiMaxAPIOpen's sdkHandle by every process
 * that uses the library, so a number names one opener system-wide: 1 ... 10001, then 1 again.
 *
 * Threads: any function may be called from any thread, and from inside a callback. Callbacks
 * run on the library's callback threads; a handle is never destroyed while one of its calls or
 * callbacks runs: ZAPI_WiMaxCloseHandle waits (bounded) for the callbacks of that handle that
 * run on other threads, and a handle closed from inside its own callback is released when that
 * callback returns. Pointers passed to a callback are valid only during the call. */

/* A vendor API handle; 0 is never valid. */
typedef uint32_t ZHANDLE;
/* Result of the vendor functions. */
typedef uint32_t ZAPI_RET;

#define ZAPI_RET_SUCCESS 1u
#define ZAPI_RET_FAILED 2u
#define ZAPI_RET_BUFFER_SIZE_TOO_SMALL 3u
#define ZAPI_RET_BUSY 15u

/* Open modes. The mode decides which relayed modem control messages reach the packet callback
 * (ZAPI_RegRcvHCIPacketFunc) and the modem-report callback (ZAPI_RegRcvNbrInfoFunc):
 *   NONE      none;
 *   NORMAL    image-transfer command status, console text 0x8333, service-flow mode;
 *   ENGINEER  also disconnect reasons, DHCP renew, console text 0x830D, vendor and trace reports,
 *             image-transfer answers; modem reports (0x8325) reach the modem-report callback;
 *   TEST      as ENGINEER, and the modem is put in test mode (running mode 1) while this handle
 *             is bound to it; every other mode sets running mode 0. */
#define ZAPI_OPEN_MODE_NONE 0u
#define ZAPI_OPEN_MODE_NORMAL 1u
#define ZAPI_OPEN_MODE_ENGINEER 2u
#define ZAPI_OPEN_MODE_TEST 3u

/* Power modes of the power-mode callback. */
#define ZAPI_POWER_MODE_RADIO_OFF 0u
#define ZAPI_POWER_MODE_SAVING 1u
#define ZAPI_POWER_MODE_NORMAL 2u

/* ZAPI_SetExtCmd commands. */
#define ZAPI_EXT_CMD_IDLE_MODE 1u
#define ZAPI_EXT_CMD_EXIT_IDLE_MODE 2u
#define ZAPI_EXT_CMD_SLEEP_MODE 3u
#define ZAPI_EXT_CMD_EXIT_SLEEP_MODE 4u

/* Radio information of the connected modem (ZAPI_GetRFInform), 48 bytes, numbers in host order.
 * RSSI, CINR and power values are on the Common API's scale. */
typedef struct RfInform {
  uint32_t rxCount;
  uint32_t errorCount;
  uint8_t bsId[6]; /* the serving base station */
  uint8_t ulPermBase;
  uint8_t dlPermBase;
  uint8_t currentPreamble;
  uint8_t previousPreamble;
  uint16_t handoverCount;
  uint16_t handoverFailCount;
  uint16_t resyncCount;
  uint16_t handoverLatency;
  uint8_t cinr1;
  uint8_t cinr2;
  uint8_t rssi1;
  uint8_t rssi2;
  uint16_t packetErrorRate;
  uint8_t ulPowerControlMode;
  uint8_t txPower;
  uint8_t maxTxPower;
  uint8_t ulFec;
  uint8_t dlFec;
  uint8_t ulUiuc;
  uint8_t dlDiuc;
  uint8_t reserved39;
  uint32_t frequency;
  uint8_t cinr; /* both antennas combined */
  uint8_t rssi; /* both antennas combined */
  uint8_t reserved46[2];
} RfInform;

/* EAP settings for the modem's own EAP (ZAPI_ReqSetEAPInfo), 1036 bytes. The library sends kind,
 * the 16-bit field (fieldHigh, fieldLow) and flag first, then each string whose bit is set in
 * stringMask, then the five settings; what each value means is the service's. Strings are
 * NUL-terminated within their 255 bytes; a string without its terminator there is refused. */
typedef struct ZAPI_EAP_INFO {
  uint8_t kind;
  uint8_t reserved1;
  uint8_t fieldLow;
  uint8_t fieldHigh;
  uint8_t flag;
  char identity[255];           /* mask 0x01 (item 1) or 0x10 (item 101) */
  char password[255];           /* mask 0x02 (item 2) or 0x20 (item 102) */
  char anonymousId[255];        /* mask 0x04 (item 3) */
  char privateKeyPassword[255]; /* mask 0x08 (item 4) */
  uint8_t nvParam;              /* item 8 */
  uint8_t cr801;                /* item 5 */
  uint8_t clientCertIsNull;     /* item 6 */
  uint8_t caCertIsNull;         /* item 7 */
  uint8_t savePcap;             /* item 9 */
  uint8_t reserved1030[2];
  uint32_t stringMask;
} ZAPI_EAP_INFO;

#define ZAPI_EAP_INFO_IDENTITY 0x01u
#define ZAPI_EAP_INFO_PASSWORD 0x02u
#define ZAPI_EAP_INFO_ANONYMOUS_ID 0x04u
#define ZAPI_EAP_INFO_PRIVATE_KEY_PASSWORD 0x08u
#define ZAPI_EAP_INFO_IDENTITY_101 0x10u
#define ZAPI_EAP_INFO_PASSWORD_102 0x20u

/* The host board the modem is built into (ZAPI_SetBaseBoardInfo), 128 bytes; texts are
 * NUL-padded, at most 63 characters each are sent. */
typedef struct ZAPI_BASEBOARD_INFO {
  char manufacturer[64];
  char deviceId[64];
} ZAPI_BASEBOARD_INFO;

/* Service-flow records; their layouts come with the service-flow functions. */
struct sf_param_t;
struct classifier_rule_t;
struct phs_rule_t;
struct sf_slot_t;

/* Vendor callbacks. The first argument is the API handle whose callback it is, except for
 * insert/remove (see ZAPI_IndDeviceInsertRemove). */
typedef void (*ZAPI_IndRcvHCIPacket)(ZHANDLE hApi, const uint8_t* pPacket, uint32_t length);
typedef void (*ZAPI_IndDeviceStatusUpdate)(ZHANDLE hApi, uint32_t deviceStatus,
                                           uint32_t statusReason, uint32_t connectionProgress);
/* hApi is the handle carried by the event: for a removal the API handle that was bound to the
 * removed modem (0 when none), 0 for an insertion. Called for every open handle. */
typedef void (*ZAPI_IndDeviceInsertRemove)(ZHANDLE hApi, uint32_t cardPresence);
typedef void (*ZAPI_IndConnectToNetwork)(ZHANDLE hApi, uint32_t networkConnectionResponse);
typedef void (*ZAPI_IndDisconnectToNetwork)(ZHANDLE hApi, uint32_t networkDisconnectResponse);
/* The two status bytes as the modem sent them. */
typedef void (*ZAPI_IndUICCStatus)(ZHANDLE hApi, const uint8_t* pStatus);
typedef void (*ZAPI_IndUICCEAPNoti)(ZHANDLE hApi, uint8_t type, uint32_t length,
                                    const uint8_t* pData);
typedef void (*ZAPI_IndNoti)(ZHANDLE hApi, uint8_t notiType, uint8_t notiCode, uint32_t length,
                             const uint8_t* pData);
typedef void (*ZAPI_IndPowerModeChange)(ZHANDLE hApi, uint32_t powerMode);
typedef void (*ZAPI_IndCapabilityResult)(ZHANDLE hApi, uint32_t capability);
typedef void (*ZAPI_IndRunFwUpdate)(ZHANDLE hApi);
/* Two NUL-terminated texts of at most 255 bytes: the session's first and second values. */
typedef void (*ZAPI_IndDMCSetSessionInf)(ZHANDLE hApi, const char* pFirst, const char* pSecond);
typedef void (*ZAPI_IndDMCReady)(ZHANDLE hApi);
typedef void (*ZAPI_IndDMCDrmdStart)(ZHANDLE hApi, uint16_t value);
/* Path and value NUL-terminated within 256 bytes; valueLength counts the value's bytes. */
typedef void (*ZAPI_IndDMCDrmdSetNodeData)(ZHANDLE hApi, const char* pPath, const char* pValue,
                                           uint32_t valueLength);
typedef void (*ZAPI_IndDMCDrmdGetNodeData)(ZHANDLE hApi, uint32_t pathLength, const char* pPath,
                                           int8_t flag);
typedef void (*ZAPI_IndDMCSetFwDlProgress)(ZHANDLE hApi, uint32_t first, uint32_t second);

/* Library and handles. */
WIMAX_API_EXPORT ZAPI_RET ZAPI_SDKInit(void);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SDKFinal(void);
WIMAX_API_EXPORT ZHANDLE ZAPI_WiMaxOpenHandle(uint32_t openMode);
WIMAX_API_EXPORT ZAPI_RET ZAPI_WiMaxCloseHandle(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_ChangeOpenMode(ZHANDLE hApi, uint32_t openMode);
/* Each level is clamped to 3. */
WIMAX_API_EXPORT ZAPI_RET ZAPI_SetDebugLevel(ZHANDLE hApi, uint32_t sdkLevel, uint32_t driverLevel);
/* Switches this library's log file and the service's on (flag not 0) or off. */
WIMAX_API_EXPORT ZAPI_RET ZAPI_SetUseDebugLog(uint32_t flag);
WIMAX_API_EXPORT ZAPI_RET ZAPI_RefreshEAPConfig(ZHANDLE hApi);

/* Modems and networks: as the Common API's functions of the same names, for the bound modem. */
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetListDevice(ZHANDLE hApi, HwDeviceId* pHwDeviceIdList,
                                             uint32_t* pHwDeviceIdListSize);
/* Binds the handle to the modem of deviceIndex (from ZAPI_GetListDevice), opening it for this
 * process unless it is open already. */
WIMAX_API_EXPORT ZAPI_RET ZAPI_WiMaxDeviceOpen(ZHANDLE hApi, uint8_t deviceIndex);
/* Closes the modem of deviceIndex for this process and unbinds the handle. */
WIMAX_API_EXPORT ZAPI_RET ZAPI_WiMaxDeviceClose(ZHANDLE hApi, uint8_t deviceIndex);
WIMAX_API_EXPORT ZAPI_RET ZAPI_CmdControlPowerManagement(ZHANDLE hApi, uint32_t powerState);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetDeviceStatus(ZHANDLE hApi, uint32_t* pDeviceStatus,
                                               uint32_t* pConnectionProgress);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetDeviceInformation(ZHANDLE hApi, DeviceInfo* pDeviceInfo);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetStatistics(ZHANDLE hApi, ConnectionStatistics* pStatistics);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetRFInform(ZHANDLE hApi, RfInform* pRfInform);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetBSVendor(ZHANDLE hApi, uint32_t* pVendor);
/* Versions as "a.b.c.d" into a buffer of bufferSize bytes (NUL-terminated). */
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetFwVersion(ZHANDLE hApi, char* pVersion, uint32_t bufferSize);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetBootloaderVersion(ZHANDLE hApi, char* pVersion,
                                                    uint32_t bufferSize);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetOmaDmTreeVersion(ZHANDLE hApi, char* pVersion,
                                                   uint32_t bufferSize);
/* The text into pBuffer (NUL-terminated); *pLength: the buffer's size in, the text's length
 * out (or the size needed, with ZAPI_RET_BUFFER_SIZE_TOO_SMALL). */
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetPullServerAddress(ZHANDLE hApi, char* pBuffer, uint32_t* pLength);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetPullServerPortNum(ZHANDLE hApi, char* pBuffer, uint32_t* pLength);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetNetworkList(ZHANDLE hApi, NspInfo* pNspList, uint32_t* pListSize);
WIMAX_API_EXPORT ZAPI_RET ZAPI_CmdConnectToNetwork(ZHANDLE hApi, const WIMAX_API_WCHAR* nspName,
                                                   uint32_t profileId);
WIMAX_API_EXPORT ZAPI_RET ZAPI_CmdDisconnectFromNetwork(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetSelectProfileList(ZHANDLE hApi, PROFILE_INFO* pProfileList,
                                                    uint32_t* pListSize);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SetSelectProfile(ZHANDLE hApi, const PROFILE_INFO* pProfile);
WIMAX_API_EXPORT ZAPI_RET ZAPI_NetworkSearchSubscriptionScan(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_IsActivatedProfile(ZHANDLE hApi, uint32_t profileId,
                                                  uint32_t* pActivated);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SetExtCmd(ZHANDLE hApi, uint16_t command);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SetArmCapability(ZHANDLE hApi, uint32_t capability);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SetBaseBoardInfo(ZHANDLE hApi, const ZAPI_BASEBOARD_INFO* pInfo);
WIMAX_API_EXPORT ZAPI_RET ZAPI_ResetToDefaultXML(ZHANDLE hApi);
/* Checks the handle only. */
WIMAX_API_EXPORT ZAPI_RET ZAPI_SetFrequency(ZHANDLE hApi, uint32_t frequency);

/* Modem control messages. ZAPI_WriteHCIPacket sends one message (code, length, payload, the
 * codes CMD_EVT_SET_INFORMATION 0x0001 and 0x03xx only) of at most 8196 bytes without waiting;
 * answers the service relays arrive on the callbacks, filtered by the open mode. A buffer
 * shorter than 4 bytes or than the message's stated length gives
 * ZAPI_RET_BUFFER_SIZE_TOO_SMALL. ZAPI_ReqNbrInformation asks the modem for its neighbour
 * report, which arrives on the modem-report callback. */
WIMAX_API_EXPORT ZAPI_RET ZAPI_WriteHCIPacket(ZHANDLE hApi, const uint8_t* pPacket,
                                              uint32_t length);
WIMAX_API_EXPORT ZAPI_RET ZAPI_ReqNbrInformation(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_RegRcvHCIPacketFunc(ZHANDLE hApi, ZAPI_IndRcvHCIPacket callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DeRegRcvHCIPacketFunc(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_RegRcvNbrInfoFunc(ZHANDLE hApi, ZAPI_IndRcvHCIPacket callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DeRegRcvModemReportFunc(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_RegPowerModeChange(ZHANDLE hApi, ZAPI_IndPowerModeChange callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DeRegPowerModeChange(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_RegRcvCapabilityResultFunc(ZHANDLE hApi,
                                                          ZAPI_IndCapabilityResult callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DeRegRcvCapabilityResultFunc(ZHANDLE hApi);

/* Subscriptions: one callback per kind and handle; subscribing again replaces it. Device events
 * go to the earliest-opened handle bound to the modem; insert/remove goes to every handle. */
WIMAX_API_EXPORT ZAPI_RET ZAPI_SubscribeDeviceStatusChange(ZHANDLE hApi,
                                                           ZAPI_IndDeviceStatusUpdate callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_UnsubscribeDeviceStatusChange(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SubscribeDeviceInsertRemove(ZHANDLE hApi,
                                                           ZAPI_IndDeviceInsertRemove callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_UnsubscribeDeviceInsertRemove(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SubscribeConnectToNetwork(ZHANDLE hApi,
                                                         ZAPI_IndConnectToNetwork callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_UnsubscribeConnectToNetwork(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SubscribeDisconnectToNetwork(ZHANDLE hApi,
                                                            ZAPI_IndDisconnectToNetwork callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_UnsubscribeDisconnectToNetwork(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SubscribeNoti(ZHANDLE hApi, ZAPI_IndNoti callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_UnsubscribeNoti(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SubscribeUICCStatus(ZHANDLE hApi, ZAPI_IndUICCStatus callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_UnsubscribeUICCStatus(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SubscribeUICCEAPNoti(ZHANDLE hApi, ZAPI_IndUICCEAPNoti callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_UnsubscribeUICCEAPNoti(ZHANDLE hApi);

/* Smart card. PINs and PUKs are 1 to 8 bytes; *pRemaining gets the tries left. Buffers with an
 * in/out length take the buffer's size in and give the bytes written out. */
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetUICCSubscriberID(ZHANDLE hApi, uint32_t* pLength,
                                                   uint8_t* pBuffer);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetUICCStatus(ZHANDLE hApi, uint16_t* pStatus);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SetUICCPINEnableDisable(ZHANDLE hApi, uint32_t enable,
                                                       uint32_t pinLength, const uint8_t* pPin);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SetUICCPINChange(ZHANDLE hApi, uint32_t oldPinLength,
                                                const uint8_t* pOldPin, uint32_t newPinLength,
                                                const uint8_t* pNewPin);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SetUICCPINVerification(ZHANDLE hApi, uint32_t* pRemaining,
                                                      uint32_t pinLength, const uint8_t* pPin);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SetUICCPUK(ZHANDLE hApi, uint32_t* pRemaining, uint32_t pukLength,
                                          const uint8_t* pPuk, uint32_t newPinLength,
                                          const uint8_t* pNewPin);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetUICCReaderList(ZHANDLE hApi, char* pBuffer, uint32_t* pLength);
/* Reader names and the NAI decoration: NUL-terminated texts of at most 255 bytes; "" for none. */
WIMAX_API_EXPORT ZAPI_RET ZAPI_SetUICCReader(ZHANDLE hApi, const char* pReader);
WIMAX_API_EXPORT ZAPI_RET ZAPI_ConnectUICCReader(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DisconnectUICCReader(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetUICCID(ZHANDLE hApi, uint32_t* pLength, uint8_t* pBuffer);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetUICCRemainTimes(ZHANDLE hApi, int32_t* pPinRemaining,
                                                  uint32_t* pPukRemaining);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SetUICCNAIDecoration(ZHANDLE hApi, const char* pDecoration);

/* EAP settings of the modem's own EAP. */
WIMAX_API_EXPORT ZAPI_RET ZAPI_ReqSetEAPInfo(ZHANDLE hApi, const ZAPI_EAP_INFO* pInfo);
WIMAX_API_EXPORT ZAPI_RET ZAPI_SetEAPStatus(ZHANDLE hApi, uint8_t type, uint32_t value);

/* Device management. Paths and values are read up to their given length or their first NUL,
 * whichever comes first, and are at most 255 bytes. */
WIMAX_API_EXPORT ZAPI_RET ZAPI_DMCSetNodeValue(ZHANDLE hApi, const char* pPath, uint32_t pathLength,
                                               const char* pValue, uint32_t valueLength);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DMCAddNode(ZHANDLE hApi, const char* pPath, uint32_t pathLength,
                                          const char* pValue, uint32_t valueLength);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DMCDrmdSetNode(ZHANDLE hApi, const char* pPath, uint32_t pathLength,
                                              uint32_t valueType, const char* pValue,
                                              uint32_t valueLength);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DMCTriggerDrmd(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DMCTriggerNormal(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DMCTriggerFwDlContinue(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DMCTriggerFwUpdateResult(ZHANDLE hApi, const uint8_t* pFirst,
                                                        uint32_t firstLength,
                                                        const uint8_t* pSecond,
                                                        uint32_t secondLength, uint16_t result);
WIMAX_API_EXPORT ZAPI_RET ZAPI_RegRunFwUpdate(ZHANDLE hApi, ZAPI_IndRunFwUpdate callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DeRegRunFwUpdate(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_RegDMCSetSessionInf(ZHANDLE hApi, ZAPI_IndDMCSetSessionInf callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DeRegDMCSetSessionInf(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_RegDMCReady(ZHANDLE hApi, ZAPI_IndDMCReady callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DeRegDMCReady(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_RegDMCDrmdStart(ZHANDLE hApi, ZAPI_IndDMCDrmdStart callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DeRegDMCDrmdStart(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_RegDMCDrmdSetNodeData(ZHANDLE hApi,
                                                     ZAPI_IndDMCDrmdSetNodeData callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DeRegDMCDrmdSetNodeData(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_RegDMCDrmdGetNodeData(ZHANDLE hApi,
                                                     ZAPI_IndDMCDrmdGetNodeData callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DeRegDMCDrmdGetNodeData(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_RegDMCSetFwDlProgress(ZHANDLE hApi,
                                                     ZAPI_IndDMCSetFwDlProgress callback);
WIMAX_API_EXPORT ZAPI_RET ZAPI_DeRegDMCSetFwDlProgress(ZHANDLE hApi);

/* Service flows. Not available in this version: after the handle check each returns
 * ZAPI_RET_FAILED and sets its out pointer, if any, to NULL. */
WIMAX_API_EXPORT ZAPI_RET ZAPI_BeginSFRead(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_EndSFRead(ZHANDLE hApi);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetNextSF(ZHANDLE hApi, const struct sf_slot_t* pPrevious,
                                         uint32_t direction, const struct sf_slot_t** ppNext);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetServiceFlow(ZHANDLE hApi, uint32_t sfid,
                                              const struct sf_slot_t** ppSlot);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetNextClfrRule(ZHANDLE hApi, const struct sf_slot_t* pSlot,
                                               const struct classifier_rule_t* pPrevious,
                                               const struct classifier_rule_t** ppNext);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetClfrRule(ZHANDLE hApi, const struct sf_slot_t* pSlot,
                                           uint16_t ruleIndex,
                                           const struct classifier_rule_t** ppRule);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetNextPHSRule(ZHANDLE hApi, const struct sf_slot_t* pSlot,
                                              const struct phs_rule_t* pPrevious,
                                              const struct phs_rule_t** ppNext);
WIMAX_API_EXPORT ZAPI_RET ZAPI_GetPHSRule(ZHANDLE hApi, const struct sf_slot_t* pSlot, uint8_t phsi,
                                          const struct phs_rule_t** ppRule);
WIMAX_API_EXPORT ZAPI_RET ZAPI_CmdAddSF(ZHANDLE hApi, struct sf_param_t* pParams,
                                        const struct classifier_rule_t* pClassifierRule,
                                        const struct phs_rule_t* pPhsRule);
WIMAX_API_EXPORT ZAPI_RET ZAPI_CmdChangeSF(ZHANDLE hApi, struct sf_param_t* pParams,
                                           uint32_t classifierAction,
                                           const struct classifier_rule_t* pClassifierRule,
                                           uint32_t phsAction, const struct phs_rule_t* pPhsRule);
WIMAX_API_EXPORT ZAPI_RET ZAPI_CmdDeleteSF(ZHANDLE hApi, struct sf_param_t* pParams);

#ifdef __cplusplus
}
#define WIMAX_API_STATIC_ASSERT static_assert
#else
#define WIMAX_API_STATIC_ASSERT _Static_assert
#endif

/* The layouts applications rely on. */
#define WIMAX_API_CHECK_SIZE(type, size) \
  WIMAX_API_STATIC_ASSERT(sizeof(type) == (size), #type " must be " #size " bytes")
#define WIMAX_API_CHECK_FIELD(type, field, offset)           \
  WIMAX_API_STATIC_ASSERT(offsetof(type, field) == (offset), \
                          #type "." #field " must be at offset " #offset)

WIMAX_API_CHECK_SIZE(WIMAX_API_WCHAR, 2);
WIMAX_API_CHECK_SIZE(DeviceId, 24);
WIMAX_API_CHECK_FIELD(DeviceId, structureSize, 0);
WIMAX_API_CHECK_FIELD(DeviceId, sdkHandle, 4);
WIMAX_API_CHECK_FIELD(DeviceId, privilege, 8);
WIMAX_API_CHECK_FIELD(DeviceId, deviceIndex, 12);
WIMAX_API_CHECK_FIELD(DeviceId, apiVersion, 16);
WIMAX_API_CHECK_FIELD(DeviceId, devicePresenceStatus, 20);
WIMAX_API_CHECK_SIZE(HwDeviceId, 524);
WIMAX_API_CHECK_FIELD(HwDeviceId, structureSize, 0);
WIMAX_API_CHECK_FIELD(HwDeviceId, deviceIndex, 4);
WIMAX_API_CHECK_FIELD(HwDeviceId, deviceName, 6);
WIMAX_API_CHECK_FIELD(HwDeviceId, deviceType, 520);
WIMAX_API_CHECK_SIZE(IpInformation, 160);
WIMAX_API_CHECK_FIELD(IpInformation, leaseTime, 16);
WIMAX_API_CHECK_FIELD(IpInformation, dnsServer, 24);
WIMAX_API_CHECK_FIELD(IpInformation, domain, 32);
WIMAX_API_CHECK_SIZE(NspInfo, 276);
WIMAX_API_CHECK_FIELD(NspInfo, structureSize, 0);
WIMAX_API_CHECK_FIELD(NspInfo, NSPName, 4);
WIMAX_API_CHECK_FIELD(NspInfo, NSPid, 264);
WIMAX_API_CHECK_FIELD(NspInfo, RSSI, 268);
WIMAX_API_CHECK_FIELD(NspInfo, CINR, 269);
WIMAX_API_CHECK_FIELD(NspInfo, networkType, 272);
WIMAX_API_CHECK_SIZE(ConnectedNspInfo, 536);
WIMAX_API_CHECK_FIELD(ConnectedNspInfo, structureSize, 0);
WIMAX_API_CHECK_FIELD(ConnectedNspInfo, NSPName, 4);
WIMAX_API_CHECK_FIELD(ConnectedNspInfo, NSPRealm, 262);
WIMAX_API_CHECK_FIELD(ConnectedNspInfo, NSPid, 520);
WIMAX_API_CHECK_FIELD(ConnectedNspInfo, activated, 524);
WIMAX_API_CHECK_FIELD(ConnectedNspInfo, RSSI, 528);
WIMAX_API_CHECK_FIELD(ConnectedNspInfo, CINR, 529);
WIMAX_API_CHECK_FIELD(ConnectedNspInfo, networkType, 532);
WIMAX_API_CHECK_SIZE(LinkStatusInfo, 20);
WIMAX_API_CHECK_FIELD(LinkStatusInfo, structureSize, 0);
WIMAX_API_CHECK_FIELD(LinkStatusInfo, centerFrequency, 4);
WIMAX_API_CHECK_FIELD(LinkStatusInfo, RSSI, 8);
WIMAX_API_CHECK_FIELD(LinkStatusInfo, CINR, 9);
WIMAX_API_CHECK_FIELD(LinkStatusInfo, txPWR, 10);
WIMAX_API_CHECK_FIELD(LinkStatusInfo, bsId, 11);
WIMAX_API_CHECK_SIZE(PROFILE_INFO, 520);
WIMAX_API_CHECK_FIELD(PROFILE_INFO, structureSize, 0);
WIMAX_API_CHECK_FIELD(PROFILE_INFO, profileID, 4);
WIMAX_API_CHECK_FIELD(PROFILE_INFO, profileName, 8);
WIMAX_API_CHECK_SIZE(RoamingInfo, 16);
WIMAX_API_CHECK_FIELD(RoamingInfo, structureSize, 0);
WIMAX_API_CHECK_FIELD(RoamingInfo, roamingType, 4);
WIMAX_API_CHECK_FIELD(RoamingInfo, index, 8);
WIMAX_API_CHECK_FIELD(RoamingInfo, nspId, 12);
WIMAX_API_CHECK_SIZE(DeviceVersion, 1028);
WIMAX_API_CHECK_FIELD(DeviceVersion, structureSize, 0);
WIMAX_API_CHECK_FIELD(DeviceVersion, name, 4);
WIMAX_API_CHECK_FIELD(DeviceVersion, version, 516);
WIMAX_API_CHECK_SIZE(DeviceInfo, 5152);
WIMAX_API_CHECK_FIELD(DeviceInfo, structureSize, 0);
WIMAX_API_CHECK_FIELD(DeviceInfo, hwVersion, 4);
WIMAX_API_CHECK_FIELD(DeviceInfo, swVersion, 1032);
WIMAX_API_CHECK_FIELD(DeviceInfo, rfVersion, 2060);
WIMAX_API_CHECK_FIELD(DeviceInfo, asicVersion, 3088);
WIMAX_API_CHECK_FIELD(DeviceInfo, macAddress, 4116);
WIMAX_API_CHECK_FIELD(DeviceInfo, vendorName, 4122);
WIMAX_API_CHECK_FIELD(DeviceInfo, vendorSpecificInforIncl, 4636);
WIMAX_API_CHECK_FIELD(DeviceInfo, vendorSpecificInfo, 4640);
WIMAX_API_CHECK_SIZE(ConnectionStatistics, 40);
WIMAX_API_CHECK_FIELD(ConnectionStatistics, structureSize, 0);
WIMAX_API_CHECK_FIELD(ConnectionStatistics, totalRxByte, 8);
WIMAX_API_CHECK_FIELD(ConnectionStatistics, totalTxByte, 16);
WIMAX_API_CHECK_FIELD(ConnectionStatistics, totalRxPackets, 24);
WIMAX_API_CHECK_FIELD(ConnectionStatistics, totalTxPackets, 32);
WIMAX_API_CHECK_SIZE(ZHANDLE, 4);
WIMAX_API_CHECK_SIZE(RfInform, 48);
WIMAX_API_CHECK_FIELD(RfInform, rxCount, 0);
WIMAX_API_CHECK_FIELD(RfInform, errorCount, 4);
WIMAX_API_CHECK_FIELD(RfInform, bsId, 8);
WIMAX_API_CHECK_FIELD(RfInform, ulPermBase, 14);
WIMAX_API_CHECK_FIELD(RfInform, dlPermBase, 15);
WIMAX_API_CHECK_FIELD(RfInform, currentPreamble, 16);
WIMAX_API_CHECK_FIELD(RfInform, previousPreamble, 17);
WIMAX_API_CHECK_FIELD(RfInform, handoverCount, 18);
WIMAX_API_CHECK_FIELD(RfInform, handoverFailCount, 20);
WIMAX_API_CHECK_FIELD(RfInform, resyncCount, 22);
WIMAX_API_CHECK_FIELD(RfInform, handoverLatency, 24);
WIMAX_API_CHECK_FIELD(RfInform, cinr1, 26);
WIMAX_API_CHECK_FIELD(RfInform, cinr2, 27);
WIMAX_API_CHECK_FIELD(RfInform, rssi1, 28);
WIMAX_API_CHECK_FIELD(RfInform, rssi2, 29);
WIMAX_API_CHECK_FIELD(RfInform, packetErrorRate, 30);
WIMAX_API_CHECK_FIELD(RfInform, ulPowerControlMode, 32);
WIMAX_API_CHECK_FIELD(RfInform, txPower, 33);
WIMAX_API_CHECK_FIELD(RfInform, maxTxPower, 34);
WIMAX_API_CHECK_FIELD(RfInform, ulFec, 35);
WIMAX_API_CHECK_FIELD(RfInform, dlFec, 36);
WIMAX_API_CHECK_FIELD(RfInform, ulUiuc, 37);
WIMAX_API_CHECK_FIELD(RfInform, dlDiuc, 38);
WIMAX_API_CHECK_FIELD(RfInform, frequency, 40);
WIMAX_API_CHECK_FIELD(RfInform, cinr, 44);
WIMAX_API_CHECK_FIELD(RfInform, rssi, 45);
WIMAX_API_CHECK_SIZE(ZAPI_EAP_INFO, 1036);
WIMAX_API_CHECK_FIELD(ZAPI_EAP_INFO, kind, 0);
WIMAX_API_CHECK_FIELD(ZAPI_EAP_INFO, fieldLow, 2);
WIMAX_API_CHECK_FIELD(ZAPI_EAP_INFO, fieldHigh, 3);
WIMAX_API_CHECK_FIELD(ZAPI_EAP_INFO, flag, 4);
WIMAX_API_CHECK_FIELD(ZAPI_EAP_INFO, identity, 5);
WIMAX_API_CHECK_FIELD(ZAPI_EAP_INFO, password, 260);
WIMAX_API_CHECK_FIELD(ZAPI_EAP_INFO, anonymousId, 515);
WIMAX_API_CHECK_FIELD(ZAPI_EAP_INFO, privateKeyPassword, 770);
WIMAX_API_CHECK_FIELD(ZAPI_EAP_INFO, nvParam, 1025);
WIMAX_API_CHECK_FIELD(ZAPI_EAP_INFO, cr801, 1026);
WIMAX_API_CHECK_FIELD(ZAPI_EAP_INFO, clientCertIsNull, 1027);
WIMAX_API_CHECK_FIELD(ZAPI_EAP_INFO, caCertIsNull, 1028);
WIMAX_API_CHECK_FIELD(ZAPI_EAP_INFO, savePcap, 1029);
WIMAX_API_CHECK_FIELD(ZAPI_EAP_INFO, stringMask, 1032);
WIMAX_API_CHECK_SIZE(ZAPI_BASEBOARD_INFO, 128);
WIMAX_API_CHECK_FIELD(ZAPI_BASEBOARD_INFO, manufacturer, 0);
WIMAX_API_CHECK_FIELD(ZAPI_BASEBOARD_INFO, deviceId, 64);

#endif /* WMX_WIMAX_API_H_ */
