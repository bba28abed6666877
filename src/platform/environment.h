// Reading environment variables through an interface, so tests can give their own.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace tarvic::platform {

// Reads the environment; tests substitute their own.
class Environment {
  public:
    virtual ~Environment() = default;
    virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// The process environment.
const Environment& process_environment();

// A fixed set of variables, for tests.
class MapEnvironment final : public Environment {
  public:
    MapEnvironment() = default;
    MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> variables)
        : m_variables(variables) {}
    explicit MapEnvironment(std::map<std::string, std::string> variables)
        : m_variables(std::move(variables)) {}

    void set(const std::string& name, std::string value) { m_variables[name] = std::move(value); }
    void unset(const std::string& name) { m_variables.erase(name); }

    std::optional<std::string> get(const std::string& name) const override {
        const auto it = m_variables.find(name);
        if (it == m_variables.end()) return std::nullopt;
        return it->second;
    }

  private:
    std::map<std::string, std::string> m_variables;
};

}  // namespace tarvic::platform
