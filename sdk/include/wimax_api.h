/*
 * wimax_api.h
 *
 * The WiMAX Forum Common API offered by libwmxsdk.so: the records an application reads, the
 * result codes, the callbacks it may subscribe to and the functions it calls. Plain C (C99 or
 * later, or C++), so any application can compile against it and link with -lwmxsdk.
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

/* Traffic counters of the current connection (GetStatistics), 40 bytes. */
typedef struct ConnectionStatistics {
  uint32_t structureSize;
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

/* The checks every function makes, exported for the library's other interfaces:
 * SAPI_CommonErrChk validates the DeviceId; SAPI_CommonErrAndOpenChk also resolves its
 * deviceIndex to an open modem and returns that modem's handle. */
WIMAX_API_EXPORT WIMAX_API_RET SAPI_CommonErrChk(DeviceId* pDeviceId);
WIMAX_API_EXPORT WIMAX_API_RET SAPI_CommonErrAndOpenChk(DeviceId* pDeviceId,
                                                        uint16_t* pDeviceHandle);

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

#endif /* WMX_WIMAX_API_H_ */
