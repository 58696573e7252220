#pragma once

#include <string>
#include <string_view>

#include "inventory/sql_connection.h"

// The store's statements are written once; these markers are where SQLite and PostgreSQL
// spell things differently, and this is the one place that knows both spellings:
//   ?N            a parameter (PostgreSQL: $N)
//   {id}          the row's own number, handed out by the database
//   {int} {real}  whole and real numbers (PostgreSQL: 64 bits)
//   {text}        text as bytes: a device's fields are kept byte for byte, and PostgreSQL
//                 holds bytes that are no UTF-8, and zero bytes, only as bytea
//   {nocase}      a column compared without regard to ASCII case (SQLite's NOCASE)
//   {key:EXPR}    EXPR as such a column compares (PostgreSQL: an ASCII-folded form of
//                 its bytes, which its indexes use too)
//   {greatest}    the larger of two values
// Identifiers that are words of PostgreSQL ("end", "user") are written quoted; SQLite
// takes them so as well.
std::string RenderSql(std::string_view sql, SqlDialect dialect);
