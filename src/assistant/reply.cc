/*
 * Picks the questions worth answering; a non-empty list hides the single question even when none
 * of its entries names a collection.
 */
#include "assistant/reply.h"

namespace orvane::assistant {

std::vector<dataquery::Query> Reply::Questions() const {
  std::vector<dataquery::Query> out;
  for (const dataquery::Query& q : data_queries)
    if (!q.document_type.empty()) out.push_back(q);
  if (data_queries.empty() && data_query && !data_query->document_type.empty())
    out.push_back(*data_query);
  return out;
}

}  // namespace orvane::assistant
