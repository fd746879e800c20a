import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// findBy and waitFor give up after this long; their 1 s default is too short for a loaded machine.
configure({ asyncUtilTimeout: 15_000 });

afterEach(cleanup);
