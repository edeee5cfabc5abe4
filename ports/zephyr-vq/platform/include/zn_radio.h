// The simulated radio (controller and link layer) of the host board: remote devices are test
// programs on a local UNIX socket, one accepted connection each (up to ZN_RADIO_PEERS). Frames on
// the socket are [type u8][length u16 little-endian][payload]; the frame types are listed here
// and in the peer client (tools/board/ble_peer.py).
#pragma once

#include <stddef.h>
#include <stdint.h>

#define ZN_RADIO_PEERS 8
#define ZN_RADIO_FRAME_MAX 1024

enum : uint8_t {
    // remote device -> board
    ZN_RADIO_HELLO = 0x01,       // address[6] type[1] connectable[1]
    ZN_RADIO_CONNECT = 0x02,     // connect to the advertising board
    ZN_RADIO_DISCONNECT = 0x03,  // reason[1]
    ZN_RADIO_ATT = 0x04,         // one ATT PDU (both directions)
    ZN_RADIO_CREDITS = 0x05,     // count[2]: transmit buffers for notifications; 0xFFFF: unlimited
    ZN_RADIO_PAIR_REQ = 0x06,    // bond[1]
    ZN_RADIO_PAIR_FAIL = 0x07,   // reason[1] (both directions; the board adds a text)
    ZN_RADIO_ENCRYPT = 0x08,     // key[16]: encrypt with a stored key
    ZN_RADIO_SCAN = 0x09,        // ask for the advertising state
    ZN_RADIO_ACCEPT = 0x0A,      // accept[1]: answer to a board's (central) connection
    ZN_RADIO_ADV_REPORT = 0x0B,  // rssi[1] props[1] data: one advertisement (or scan response) heard by a scanning board
    // board -> remote device
    ZN_RADIO_ADV = 0x81,           // on[1] options[4] min[2] max[2] power[1] addr[6] type[1] adlen[1] ad sdlen[1] sd
    ZN_RADIO_CONNECT_RSP = 0x82,   // status[1] (0: connected, else the reason)
    ZN_RADIO_DISCONNECTED = 0x83,  // reason[1]
    ZN_RADIO_SEC_REQ = 0x86,       // the board asks for security
    ZN_RADIO_PAIRED = 0x88,        // bonded[1] key[16]
    ZN_RADIO_ENCRYPTED = 0x89,     // level[1]
    ZN_RADIO_CONNECT_IND = 0x8A,   // the board connects as central
    ZN_RADIO_PEER_GONE = 0xFF,     // internal: the remote device closed its socket
};

// Firmware side: one received frame (false when none waits). Called by the host's receive work.
bool zn_radio_rx_pop(int *peer, uint8_t *type, uint8_t *data, size_t *len);
// Sends one frame to a remote device: header parts then payload (either may be empty).
bool zn_radio_send(int peer, uint8_t type, const void *head, size_t head_len, const void *data, size_t data_len);
// Sends one frame to every remote device that said hello.
void zn_radio_broadcast(uint8_t type, const void *data, size_t len);
// Starts the controller on the board's radio socket (no-op without one).
void zn_radio_start(void);

// Host side, called by the controller's threads: frames are waiting.
void bt_host_rx_ready(void);

// The board's radio socket (listening), or -1; and the settings file of the host layer, or null.
int zn_host_radio_listen_fd(void);
const char *zn_host_bt_settings_path(void);
