#pragma once

#include <string>
#include <vector>

// The records of CSV text as RFC 4180 has them (a quoted field may hold commas, quotes
// doubled, CR and LF), read leniently: LF alone also ends a record, a quote inside an
// unquoted field is taken as it stands, and a file that ends without a line end still
// gives its last record. Each record carries the line it starts on (from 1).
struct CsvRecord {
    int line = 0;
    std::vector<std::string> fields;
};

std::vector<CsvRecord> ParseCsvRecords(const std::string& text);
