"""The USB names the lab's devices use, as the kernel's headers name them
(linux/usb/ch9.h for the standard requests and descriptors, linux/usb/cdc.h for
the communications class), and the descriptors built field by field under the
names of their C structures.

Each descriptor function takes the fields after bLength and bDescriptorType,
which it fills itself, as keyword arguments, and packs them little-endian in
the structure's order: a field left out is an error, not a zero.
"""

import struct

# Request types (bmRequestType): direction, type and recipient.
USB_DIR_IN = 0x80
USB_TYPE_MASK = 0x03 << 5
USB_TYPE_STANDARD, USB_TYPE_CLASS, USB_TYPE_VENDOR = 0x00 << 5, 0x01 << 5, 0x02 << 5
USB_RECIP_INTERFACE = 0x01

# Standard requests (bRequest).
USB_REQ_GET_STATUS = 0x00
USB_REQ_CLEAR_FEATURE = 0x01
USB_REQ_SET_FEATURE = 0x03
USB_REQ_SET_ADDRESS = 0x05
USB_REQ_GET_DESCRIPTOR = 0x06
USB_REQ_GET_CONFIGURATION = 0x08
USB_REQ_SET_CONFIGURATION = 0x09
USB_REQ_SET_INTERFACE = 0x0B

# Descriptor types (bDescriptorType; the high byte of GET_DESCRIPTOR's wValue).
USB_DT_DEVICE = 0x01
USB_DT_CONFIG = 0x02
USB_DT_STRING = 0x03
USB_DT_INTERFACE = 0x04
USB_DT_ENDPOINT = 0x05
USB_DT_CS_INTERFACE = 0x24

# Classes, configuration attributes, endpoint attributes.
USB_CLASS_PER_INTERFACE = 0x00
USB_CLASS_COMM = 0x02
USB_CLASS_CDC_DATA = 0x0A
USB_CLASS_VENDOR_SPEC = 0xFF
USB_CONFIG_ATT_ONE = 0x80
USB_CONFIG_ATT_WAKEUP = 0x20
USB_ENDPOINT_XFER_BULK = 0x02
USB_ENDPOINT_XFER_INT = 0x03

# The communications class (linux/usb/cdc.h).
USB_CDC_SUBCLASS_ACM = 0x02
USB_CDC_ACM_PROTO_AT_V25TER = 0x01
USB_CDC_HEADER_TYPE = 0x00
USB_CDC_CALL_MANAGEMENT_TYPE = 0x01
USB_CDC_ACM_TYPE = 0x02
USB_CDC_UNION_TYPE = 0x06
USB_CDC_CAP_LINE = 0x02  # bmCapabilities of the ACM descriptor: line coding, serial state
USB_CDC_REQ_SET_LINE_CODING = 0x20
USB_CDC_REQ_GET_LINE_CODING = 0x21
USB_CDC_REQ_SET_CONTROL_LINE_STATE = 0x22
USB_CDC_REQ_SEND_BREAK = 0x23
USB_CDC_NOTIFY_SERIAL_STATE = 0x20
USB_CDC_SERIAL_STATE_DCD = 0x01
USB_CDC_SERIAL_STATE_DSR = 0x02


def _descriptor(kind, layout, fields, values):
    """bLength, `kind` and the `fields` of `values` packed by `layout` (the
    struct format of the fields after the first two bytes)."""
    if set(values) != set(fields):
        raise TypeError(f"descriptor {kind:#04x}: fields {sorted(set(fields) ^ set(values))} "
                        "missing or unknown")
    body = struct.pack("<" + layout, *(values[name] for name in fields))
    return bytes([2 + len(body), kind]) + body


def device_descriptor(**values):
    """struct usb_device_descriptor."""
    return _descriptor(USB_DT_DEVICE, "HBBBBHHHBBBB", (
        "bcdUSB", "bDeviceClass", "bDeviceSubClass", "bDeviceProtocol", "bMaxPacketSize0",
        "idVendor", "idProduct", "bcdDevice", "iManufacturer", "iProduct", "iSerialNumber",
        "bNumConfigurations"), values)


def config_descriptor(parts, **values):
    """struct usb_config_descriptor followed by `parts` (the interface, class and
    endpoint descriptors), its wTotalLength counting them all."""
    values["wTotalLength"] = 9 + len(parts)
    return _descriptor(USB_DT_CONFIG, "HBBBBB", (
        "wTotalLength", "bNumInterfaces", "bConfigurationValue", "iConfiguration",
        "bmAttributes", "bMaxPower"), values) + parts


def interface_descriptor(**values):
    """struct usb_interface_descriptor."""
    return _descriptor(USB_DT_INTERFACE, "BBBBBBB", (
        "bInterfaceNumber", "bAlternateSetting", "bNumEndpoints", "bInterfaceClass",
        "bInterfaceSubClass", "bInterfaceProtocol", "iInterface"), values)


def endpoint_descriptor(**values):
    """struct usb_endpoint_descriptor (without the audio fields)."""
    return _descriptor(USB_DT_ENDPOINT, "BBHB", (
        "bEndpointAddress", "bmAttributes", "wMaxPacketSize", "bInterval"), values)


def cdc_header_desc(**values):
    """struct usb_cdc_header_desc."""
    return _descriptor(USB_DT_CS_INTERFACE, "BH", ("bDescriptorSubType", "bcdCDC"),
                       dict(values, bDescriptorSubType=USB_CDC_HEADER_TYPE))


def cdc_call_mgmt_descriptor(**values):
    """struct usb_cdc_call_mgmt_descriptor."""
    return _descriptor(USB_DT_CS_INTERFACE, "BBB",
                       ("bDescriptorSubType", "bmCapabilities", "bDataInterface"),
                       dict(values, bDescriptorSubType=USB_CDC_CALL_MANAGEMENT_TYPE))


def cdc_acm_descriptor(**values):
    """struct usb_cdc_acm_descriptor."""
    return _descriptor(USB_DT_CS_INTERFACE, "BB", ("bDescriptorSubType", "bmCapabilities"),
                       dict(values, bDescriptorSubType=USB_CDC_ACM_TYPE))


def cdc_union_desc(**values):
    """struct usb_cdc_union_desc with one subordinate interface."""
    return _descriptor(USB_DT_CS_INTERFACE, "BBB",
                       ("bDescriptorSubType", "bMasterInterface0", "bSlaveInterface0"),
                       dict(values, bDescriptorSubType=USB_CDC_UNION_TYPE))
