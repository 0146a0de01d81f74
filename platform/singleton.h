// The process-wide singleton of the long-lived managers: made on first use
// from any thread, without a lock (see create_once.h), destroyed at exit.
#pragma once

#include "platform/create_once.h"

namespace WdUtils {

template <typename T>
class CSingleton {
 public:
  static T* GetInstance() { return platform::CreateOnce<T>(&state_, &Create); }

 protected:
  CSingleton() = default;
  ~CSingleton() = default;

 private:
  static T* Create() {
    static T instance;
    return &instance;
  }
  static void* volatile state_;
};

template <typename T>
void* volatile CSingleton<T>::state_ = nullptr;

}  // namespace WdUtils
