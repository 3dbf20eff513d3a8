#include "frame/ServiceStates.h"

#include "TRVUtilities/Services.h"

namespace {

class SystemStates final : public IServiceStates {
public:
    int Query(const std::wstring& serviceName) override {
        return TRVUtilities::QueryServiceState(serviceName);
    }
};

}  // namespace

IServiceStates& SystemServiceStates() {
    static SystemStates states;
    return states;
}
