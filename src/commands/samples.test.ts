import { describe, expect, it } from "vitest";
import type { z } from "zod";
import * as samples from "./samples";
import {
  authSessionSchema,
  bootstrapSchema,
  diagnosticsSchema,
  downloadSnapshotSchema,
  installSnapshotSchema,
  launcherStateSchema,
  playSnapshotSchema,
  settingsSchema,
} from "./schemas";

// The types leave out the schemas' ranges (counts from zero, a non-empty install root); the
// browser page and the tests rely on every sample passing its schema as it stands.
describe("every sample record passes its schema unchanged", () => {
  it.each<[string, unknown, z.ZodType]>([
    ["previewBootstrap", samples.previewBootstrap, bootstrapSchema],
    ["signedOut", samples.signedOut, authSessionSchema],
    ["previewSession", samples.previewSession("ada"), authSessionSchema],
    ["sessionReply", samples.sessionReply("ada"), authSessionSchema],
    ["previewLauncherState", samples.previewLauncherState, launcherStateSchema],
    ["launcherRecord", samples.launcherRecord, launcherStateSchema],
    ["previewSettings", samples.previewSettings, settingsSchema],
    ["settingsRecord", samples.settingsRecord, settingsSchema],
    ["idleDownload", samples.idleDownload, downloadSnapshotSchema],
    ["downloadRecord", samples.downloadRecord, downloadSnapshotSchema],
    ["idleInstall", samples.idleInstall, installSnapshotSchema],
    ["installRecord", samples.installRecord, installSnapshotSchema],
    ["playRecord", samples.playRecord, playSnapshotSchema],
    ["previewDiagnostics", samples.previewDiagnostics, diagnosticsSchema],
  ])("%s", (_name, record, schema) => {
    expect(schema.parse(record)).toEqual(record);
  });
});
