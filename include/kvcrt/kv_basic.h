// Chief header of the core runtime.
#ifndef KVCRT_KV_BASIC_H
#define KVCRT_KV_BASIC_H

#include "kv_system.h"
#include "kv_memory.h"
#include "kv_pause.h"
#include "kvplatform/kv_lock.h"
#include "kv_basic_coords.h"
#include "kv_basic_list.h"
#include "kv_basic_map.h"
#include "kv_stream.h"

#endif
