#pragma once
// The strict JSON record reader and writer of Tovix: parse (json_value.hpp), declare records (json_record.hpp),
// read them (json_read.hpp) and write them (json_write.hpp).

#include "tovix/base/json_error.hpp"
#include "tovix/base/json_read.hpp"
#include "tovix/base/json_record.hpp"
#include "tovix/base/json_value.hpp"
#include "tovix/base/json_write.hpp"
