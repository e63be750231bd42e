// Credentials in a command line the agent asks to run are hidden before the command is shown.

export const REDACTED = '[REDACTED]'

// Each pattern matches a whole word: no word character (or dash) may touch it on either side.
const before = String.raw`(?<![\w-])`
const after = String.raw`(?![\w-])`

const TOKEN_PATTERNS: readonly string[] = [
  // Language-model providers' secret keys: "sk-" and a body, the first character a letter or digit.
  String.raw`sk-[A-Za-z0-9][A-Za-z0-9_-]{12,}`,
  // GitHub: personal, OAuth, user-to-server, server-to-server and refresh tokens, and fine-grained ones.
  String.raw`gh[pousr]_[A-Za-z0-9_]{20,}`,
  String.raw`github_pat_[A-Za-z0-9_]{20,}`,
  // Slack app-level tokens, then bot, app, user, refresh and service tokens.
  String.raw`xapp-\d+-[A-Za-z0-9-]{20,}`,
  String.raw`xox[baprs]-[A-Za-z0-9-]{20,}`,
  String.raw`hf_[A-Za-z0-9]{20,}`,
  String.raw`glpat-[A-Za-z0-9_-]{20,}`,
]

const TOKENS = new RegExp(`${before}(?:${TOKEN_PATTERNS.join('|')})${after}`, 'g')
// The word and its blank stay, so the reader still sees that a bearer token was passed.
const BEARER = new RegExp(String.raw`${before}(bearer\s+)[A-Za-z0-9._-]{20,}${after}`, 'gi')

export function redactSecrets(text: string): string {
  return text.replace(TOKENS, REDACTED).replace(BEARER, (_match, prefix: string) => `${prefix}${REDACTED}`)
}
