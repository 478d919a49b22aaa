/*
 * Ties a component and its writer to a release callback that clears both.
 */
#include "log/NaploRef.h"

#include "log/NaploComponent.h"

namespace kalvoro {

void NaploRef::Set(TNaploComponent* component) {
  // The old callback captures this, so it must go before the reference changes or is destroyed.
  if (component_ != nullptr && listener_ >= 0) component_->RemoveReleaseListener(listener_);
  listener_ = -1;
  component_ = component;
  writer_ = component != nullptr ? &component->Naplo() : nullptr;
  if (component != nullptr) {
    listener_ = component->AddReleaseListener([this] {
      component_ = nullptr;
      writer_ = nullptr;
      listener_ = -1;
    });
  }
}

}  // namespace kalvoro
