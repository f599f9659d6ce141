// The records the launcher exchanges with a netplay host, at the byte
// offsets hosts are built against. The launcher zeroes each before a call.
#pragma once

#include <cstddef>
#include <cstdint>

struct NpLobbyRecord {            // 240 bytes
  char endpoint[64];              // +0: "lan:" and an address for LAN / Direct IP
  char name[96];                  // +64
  char country[4];                // +160
  int32_t players;                // +164
  int32_t kind;                   // +168, 1 PSX-Link
  int32_t spectators_allowed;     // +172
  int32_t spectators;             // +176
  int32_t spectator_max;          // +180
  int32_t latency_ms;             // +184, below 0 unknown
  int32_t latency_estimated;      // +188
  uint8_t reserved_192[12];       // +192
  int32_t seats;                  // +204, below 2 unknown
  int32_t locked;                 // +208
  uint8_t reserved_212[28];       // +212
};
static_assert(sizeof(NpLobbyRecord) == 240 && offsetof(NpLobbyRecord, seats) == 204 &&
              offsetof(NpLobbyRecord, locked) == 208);

struct NpSeatRecord {             // 424 bytes
  int32_t slot;
  char name[64];
  char account_id[40];
  int32_t ready;
  int32_t host;
  int32_t latency_ms;             // the round trip; below 0 unknown
  int32_t is_local;
  int32_t has_bios_info;
  int32_t has_bios_dump;
  int32_t uses_open_bios;
  int32_t spectator;              // also keeps the seat out of the latency maximum
  int32_t memcard_capable;
  int32_t memcard_present;
  int32_t memcard_offered;
  char country[4];
  int32_t mods_known;
  int32_t mods_missing;
  int32_t files_missing;
  char files_needed[256];
};
static_assert(sizeof(NpSeatRecord) == 424);

struct NpChatRecord {             // 412 bytes
  char name[64];
  char message_id[40];
  char account_id[40];
  char text[256];
  int32_t mine;
  int32_t system;
  uint32_t sequence;
};
static_assert(sizeof(NpChatRecord) == 412);

struct NpOnlineRecord {           // 184 bytes
  char name[64];
  char account_id[40];            // +64
  char country[4];                // +104
  char lobby_name[64];            // +108
  int32_t in_lobby;               // +172
  int32_t hosting;                // +176
  int32_t is_self;                // +180
};
static_assert(sizeof(NpOnlineRecord) == 184 && offsetof(NpOnlineRecord, is_self) == 180);

struct NpLobbyModRecord {         // 684 bytes
  char package_id[128];
  char name[64];                  // +128
  int32_t active;                 // +192
  uint8_t reserved_196[296];
  char features[192];             // +492, comma-separated feature ids
};
static_assert(sizeof(NpLobbyModRecord) == 684 && offsetof(NpLobbyModRecord, features) == 492);

struct NpQueueRecord {            // 292 bytes
  char id[48];
  char label[64];                 // +48
  char description[128];          // +112
  char release[52];               // +240
};
static_assert(sizeof(NpQueueRecord) == 292 && offsetof(NpQueueRecord, release) == 240);

struct NpOpponentRecord {         // 208 bytes
  char name[64];
  char handle[64];                // +64
  char country[4];                // +128
  char queue[64];                 // +132
  int32_t latency_ms;             // +196
  int32_t seconds_left;           // +200
  int32_t reserved_204;
};
static_assert(sizeof(NpOpponentRecord) == 208 && offsetof(NpOpponentRecord, seconds_left) == 200);

struct NpHostAddressRecord {      // 128 bytes
  char address[64];
  char label[64];
};
static_assert(sizeof(NpHostAddressRecord) == 128);
