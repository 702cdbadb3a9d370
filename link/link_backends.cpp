/*
 * Gives both network kinds one shared table and any other kind the local device's.
 */
#include "link_backends.h"

const link_backend &link_backend_of(port_kind kind)
{
    switch (kind) {
    case port_kind::rfc2217:
    case port_kind::socket:
        return net_backend;
    case port_kind::device:
        break;
    }
    return device_backend;
}
