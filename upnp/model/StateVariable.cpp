/*
 * Tests a candidate by linear search of the allowed values, skipped for non-string types and for
 * empty lists.
 */
#include "upnp/model/StateVariable.h"

#include <algorithm>

bool upnp::StateVariable::allows(std::string_view candidate) const {
    if (description.dataType != "string" || description.allowedValues.empty()) return true;
    return std::find(description.allowedValues.begin(), description.allowedValues.end(), candidate) !=
           description.allowedValues.end();
}
