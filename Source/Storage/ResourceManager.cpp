#include "Storage/ResourceManager.h"

#include "Common/EngineRecord.h"

namespace Yalmo {

IResourceManager* GetExistingResourceManager() {
    return static_cast<IResourceManager*>(GetEngineRecord().mResourceManager);
}

} // namespace Yalmo
