// STUB: replaced by the parsers module.
#include "parsers/record_parser.hpp"
namespace lumora::parsers {
ParserList parser_registry() { return {}; }
}  // namespace lumora::parsers
