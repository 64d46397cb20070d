#pragma once
// The system's JSON facility: the generic value tree, the reader (with field tables for records) and the
// writer. See the three headers for the accepted text, the messages and the written forms.

#include "core/util/json_reader.hpp"
#include "core/util/json_value.hpp"
#include "core/util/json_writer.hpp"
