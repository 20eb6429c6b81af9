// An environment variable set (or unset, for a null value) for a scope and
// put back as it was after it.
#ifndef QUORVEL_TEST_ENV_SCOPE_H
#define QUORVEL_TEST_ENV_SCOPE_H

#include <cstdlib>
#include <string>

namespace qvtest {

class EnvScope {
  public:
    EnvScope(const char *name, const char *value) : name_(name) {
        const char *was = std::getenv(name);
        had_ = was != nullptr;
        if (had_) was_ = was;
        put(value);
    }
    EnvScope(const EnvScope &) = delete;
    EnvScope &operator=(const EnvScope &) = delete;
    ~EnvScope() { put(had_ ? was_.c_str() : nullptr); }

  private:
    void put(const char *value) const {
        if (value != nullptr)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
    }

    std::string name_;
    bool had_ = false;
    std::string was_;
};

}  // namespace qvtest

#endif
