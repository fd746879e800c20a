import { useRef, useState } from "react";
import { checkUsernameAvailability, failureText } from "../commands/launcher";
import { TextField } from "../components/TextField";

const USERNAME_RULE = /^[A-Za-z0-9_]{3,20}$/;
const USERNAME_HINT = "3–20 letters, digits, or _.";

type UsernameCheck =
  | { state: "idle" }
  | { state: "checking" | "available" | "unavailable" | "error"; message: string };

function usernameLine(check: UsernameCheck): { hint?: string; error?: string; success?: string } {
  switch (check.state) {
    case "idle":
      return { hint: USERNAME_HINT };
    case "unavailable":
      return { error: check.message };
    case "available":
      return { success: check.message };
    default:
      return { hint: check.message };
  }
}

// The username being chosen and whether the account service still has it: looked up when the
// field is left, forgotten at every edit.
export function useUsernameCheck() {
  const [username, setUsername] = useState("");
  const [check, setCheck] = useState<UsernameCheck>({ state: "idle" });
  // The newest check wins; replies of checks started before it are dropped.
  const checkSequence = useRef(0);

  function edit(value: string) {
    setUsername(value);
    setCheck({ state: "idle" });
  }

  async function checkUsername() {
    const candidate = username.trim();
    const sequence = ++checkSequence.current;
    if (!USERNAME_RULE.test(candidate)) {
      setCheck({ state: "unavailable", message: "Use 3–20 letters, digits, or underscores." });
      return;
    }
    setCheck({ state: "checking", message: "Checking username…" });
    let next: UsernameCheck;
    try {
      const reply = await checkUsernameAvailability(candidate);
      next = { state: reply.available ? "available" : "unavailable", message: reply.message };
    } catch (failure) {
      next = { state: "error", message: failureText(failure) };
    }
    if (sequence === checkSequence.current) setCheck(next);
  }

  return { username, check, edit, checkUsername };
}

type UsernameFieldProps = { username: ReturnType<typeof useUsernameCheck> };

export function UsernameField({ username }: UsernameFieldProps) {
  return (
    <TextField
      id="create-username"
      name="username"
      label="Username"
      type="text"
      autoComplete="username"
      minLength={3}
      maxLength={20}
      required
      autoFocus
      value={username.username}
      onChange={(event) => username.edit(event.target.value)}
      onBlur={username.checkUsername}
      {...usernameLine(username.check)}
    />
  );
}
