import { z } from 'zod'

// The page's content security policy has no 'unsafe-eval': validators must not compile code at run time.
z.config({ jitless: true })

export { z }
