#include "output/batch_result_json.h"

nlohmann::ordered_json BatchResultJson(const BatchTargetResult& result) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["address"] = result.address;
    object["status"] = result.status();
    object["message"] = result.message();
    return object;
}
