#include "platform/ctldev/control_codes.h"

namespace wmx::platform {

std::string_view controlCodeName(uint32_t code) {
  switch (code) {
    case IOCTL_NDISPROT_OPEN_DEVICE:
      return "IOCTL_NDISPROT_OPEN_DEVICE";
    case IOCTL_NDISPROT_QUERY_OID_VALUE:
      return "IOCTL_NDISPROT_QUERY_OID_VALUE";
    case IOCTL_NDISPROT_QUERY_BINDING:
      return "IOCTL_NDISPROT_QUERY_BINDING";
    case IOCTL_NDISIO_BIND_WAIT:
      return "IOCTL_NDISIO_BIND_WAIT";
    case IOCTL_NDISPROT_SET_OID_VALUE:
      return "IOCTL_NDISPROT_SET_OID_VALUE";
    case IOCTL_NDISPROT_INDICATE_STATUS:
      return "IOCTL_NDISPROT_INDICATE_STATUS";
    case IOCTL_NDISPROT_SET_PNP_EVENT:
      return "IOCTL_NDISPROT_SET_PNP_EVENT";
    case IOCTL_NDISPROT_CLOSE_DEVICE:
      return "IOCTL_NDISPROT_CLOSE_DEVICE";
    default:
      return "unknown";
  }
}

}  // namespace wmx::platform
