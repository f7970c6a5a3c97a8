// Chief header of the core runtime.
#ifndef KVCRT_KV_BASIC_H
#define KVCRT_KV_BASIC_H

#include "kv_system.h"
#include "kv_memory.h"
#include "kv_pause.h"
#include "kvplatform/kv_lock.h"
#include "kv_basic_math.h"
#include "kv_basic_format.h"
#include "kv_basic_bstring.h"
#include "kv_basic_array.h"
#include "kv_basic_buffer.h"
#include "kv_basic_countref.h"
#include "kv_basic_coords.h"
#include "kv_basic_list.h"
#include "kv_basic_map.h"
#include "kv_basic_number.h"
#include "kv_stream.h"
#include "kv_basic_wstring.h"
#include "kv_basic_utf.h"
#include "kv_extension.h"
#include "kv_xml.h"

#endif
