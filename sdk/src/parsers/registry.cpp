#include <memory>

#include "parsers/big_data/csv.hpp"
#include "parsers/big_data/json.hpp"
#include "parsers/forensics/evtx.hpp"
#include "parsers/forensics/pcap.hpp"
#include "parsers/forensics/raw_logs.hpp"
#include "parsers/record_parser.hpp"

namespace lumora::parsers {

ParserList parser_registry() {
  // Callers that try parsers in turn rely on this order; raw lines accept everything, so last.
  ParserList list;
  list.reserve(8);
  list.push_back(std::make_unique<big_data::json::JsonParser>());
  for (std::uint8_t delimiter :
       {std::uint8_t(','), std::uint8_t('\t'), std::uint8_t(';'), std::uint8_t('|')}) {
    list.push_back(std::make_unique<big_data::csv::CsvParser>(delimiter));
  }
  list.push_back(std::make_unique<forensics::evtx::EvtxParser>());
  list.push_back(std::make_unique<forensics::pcap::PcapParser>());
  list.push_back(std::make_unique<forensics::raw_logs::RawLogParser>());
  return list;
}

}  // namespace lumora::parsers
