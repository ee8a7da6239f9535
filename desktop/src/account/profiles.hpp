#pragma once
// The profile library and public templates in the cloud.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::profiles {

// Command handlers.
void profiles_list(tovix::shell::Invocation call);
void profile_get(tovix::shell::Invocation call);
void profile_create(tovix::shell::Invocation call);
void profile_save(tovix::shell::Invocation call);
void profile_duplicate(tovix::shell::Invocation call);
void profile_delete(tovix::shell::Invocation call);
void profile_templates_list(tovix::shell::Invocation call);
void profile_template_get(tovix::shell::Invocation call);
void profile_template_import(tovix::shell::Invocation call);

}  // namespace tovix_lib::profiles
