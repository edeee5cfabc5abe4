// The Bluetooth serial service: static objects made once by the workflow. Host keystrokes land in
// a characteristic buffer that watches for the interrupt character; console output leaves as
// notifications of at most the link's MTU - 3 bytes, only to a workflow link that subscribed.
#include "supervisor/shared/bluetooth/serial.h"

#include "shared-bindings/_bleio/CharacteristicBuffer.h"
#include "shared-bindings/_bleio/PacketBuffer.h"
#include "supervisor/shared/bluetooth/workflow_objects.h"

// 5C3A0000-5665-6C76-616E-65426F617264, least significant byte first.
const uint8_t workflow_serial_base_uuid[16] = {0x64, 0x72, 0x61, 0x6f, 0x42, 0x65, 0x6e, 0x61,
                                               0x76, 0x6c, 0x65, 0x56, 0x00, 0x00, 0x3a, 0x5c};

// The text is 14 characters without its ending zero. The version characteristic below is made with
// that same 14 as both its fixed length and its value length, so a version of another length needs
// both numbers changed.
static const char firmware_version[] = "10.4.0-alpha.2";

static bleio_service_obj_t serial_service;
static bleio_uuid_obj_t serial_service_uuid, rx_uuid, tx_uuid, version_uuid;
static bleio_characteristic_obj_t rx_characteristic, tx_characteristic, version_characteristic;
static zn_obj_list_t serial_characteristic_list;
// One slot for each of the three characteristics built at start-up. A fourth needs a larger array
// and a larger capacity in the workflow_static_list call.
static zn_obj_t serial_characteristic_items[3];

static bleio_characteristic_buffer_obj_t rx_buffer;
static uint8_t rx_storage[256];
static bleio_packet_buffer_obj_t tx_buffer;
static uint8_t tx_outgoing[2][512];
// Set only after both buffers are built, and not cleared here. Until then the functions below
// report no link and no input, and drop output.
static bool _enabled;

// Builds from the bottom up: the list is emptied and handed to the service, the characteristics
// join that service, and the buffers attach to finished characteristics. A repeat call returns
// early, so objects in use are not built again.
void supervisor_start_bluetooth_serial(void) {
    if (_enabled) {
        return;
    }
    workflow_uuid(&serial_service_uuid, 0x0001, workflow_serial_base_uuid);
    workflow_static_list(&serial_characteristic_list, serial_characteristic_items, 3);
    workflow_service(&serial_service, &serial_service_uuid, &serial_characteristic_list);
    // Gives the receive and transmit characteristics a non-null pointer for an initial value of
    // length 0.
    static const uint8_t none[1] = {0};
    workflow_uuid(&rx_uuid, 0x0002, workflow_serial_base_uuid);
    workflow_characteristic(&rx_characteristic, &serial_service, &rx_uuid, CHAR_PROP_WRITE | CHAR_PROP_WRITE_NO_RESPONSE,
                            SECURITY_MODE_NO_ACCESS, SECURITY_MODE_ENC_NO_MITM, 512, false, none, 0);
    workflow_uuid(&tx_uuid, 0x0003, workflow_serial_base_uuid);
    workflow_characteristic(&tx_characteristic, &serial_service, &tx_uuid, CHAR_PROP_NOTIFY, SECURITY_MODE_ENC_NO_MITM,
                            SECURITY_MODE_NO_ACCESS, 512, false, none, 0);
    workflow_uuid(&version_uuid, 0x0100, workflow_serial_base_uuid);
    // Readable on an open link, unlike the console characteristics, which need encryption.
    workflow_characteristic(&version_characteristic, &serial_service, &version_uuid, CHAR_PROP_READ,
                            SECURITY_MODE_OPEN, SECURITY_MODE_NO_ACCESS, 14, true,
                            reinterpret_cast<const uint8_t *>(firmware_version), 14);
    tx_buffer.base.type = &bleio_packet_buffer_type;
    _common_hal_bleio_packet_buffer_construct(&tx_buffer, &tx_characteristic, nullptr, 0, tx_outgoing[0],
                                              tx_outgoing[1], 512);
    tx_buffer.workflow_only = true;
    rx_buffer.base.type = &bleio_characteristic_buffer_type;
    _common_hal_bleio_characteristic_buffer_construct(&rx_buffer, &rx_characteristic, 0.1f, rx_storage,
                                                      sizeof rx_storage, true);
    rx_buffer.workflow_only = true;
    _enabled = true;
}

bool ble_serial_connected(void) { return _enabled && common_hal_bleio_packet_buffer_connected(&tx_buffer); }

uint32_t ble_serial_available(void) {
    if (!_enabled || common_hal_bleio_characteristic_buffer_deinited(&rx_buffer)) {
        return 0;
    }
    return common_hal_bleio_characteristic_buffer_rx_characters_available(&rx_buffer);
}

// Returns 0xff when nothing could be read, which a received 0xff byte looks the same as. Checking
// ble_serial_available first tells them apart.
char ble_serial_read_char(void) {
    if (!_enabled || common_hal_bleio_characteristic_buffer_deinited(&rx_buffer)) {
        return static_cast<char>(0xff);
    }
    uint8_t c;
    int err = 0;
    if (common_hal_bleio_characteristic_buffer_read(&rx_buffer, &c, 1, &err) != 1) {
        return static_cast<char>(0xff);
    }
    return static_cast<char>(c);
}

// Sends the text in pieces, asking for the room again before each one. With a steady room of 244,
// 600 bytes leave as 244, 244 and 112. Nothing is reported to the caller when output is dropped.
void ble_serial_write(const char *text, size_t len) {
    if (!_enabled || common_hal_bleio_packet_buffer_deinited(&tx_buffer) || tx_buffer.conn == nullptr) {
        return;
    }
    size_t sent = 0;
    while (sent < len) {
        zn_int_t room = common_hal_bleio_packet_buffer_get_outgoing_packet_length(&tx_buffer);
        if (room <= 0) {
            return;  // no subscribed host: the output is lost for this service
        }
        size_t piece = len - sent;
        // Room is above zero here, so the cast keeps its value and each piece has at least one
        // byte, which keeps the loop moving.
        if (piece > static_cast<size_t>(room)) {
            piece = static_cast<size_t>(room);
        }
        // A negative result ends the call and drops the rest of the text, while pieces already
        // accepted stay sent.
        if (common_hal_bleio_packet_buffer_write(&tx_buffer, reinterpret_cast<const uint8_t *>(text + sent), piece,
                                                 nullptr, 0) < 0) {
            return;
        }
        sent += piece;
    }
}
