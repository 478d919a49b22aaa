#pragma once

namespace kalvoro {

class TNaplo;
class TNaploComponent;

// A plain reference to a logging component, as engines and servers hold one: it takes the
// component's writer and drops both when the component goes away first.
class NaploRef {
 public:
  NaploRef() = default;
  ~NaploRef() { Set(nullptr); }
  NaploRef(const NaploRef&) = delete;
  NaploRef& operator=(const NaploRef&) = delete;

  void Set(TNaploComponent* component);
  TNaploComponent* Component() const { return component_; }
  TNaplo* Writer() const { return writer_; }

 private:
  TNaploComponent* component_ = nullptr;
  TNaplo* writer_ = nullptr;
  int listener_ = -1;
};

}  // namespace kalvoro
