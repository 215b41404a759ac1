#include "platform/CardLibrary.h"

namespace platform {

QUBWDGExplainFn cardExplainer()
{
    // WDGPet is bound at load, so its address lies in the library the loader chose.
    static const QUBWDGExplainFn explain = explainerOf(reinterpret_cast<const void*>(&WDGPet));
    return explain;
}

}  // namespace platform
