#pragma once

// Registers the value types that travel through queued signals and
// QVariant by name ("AudioFormat"). Called once at start-up, before the
// capture engine starts.
void registerMetaTypes();
