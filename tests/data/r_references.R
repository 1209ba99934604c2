# Reference figures from R's nls, computed once and kept in r_references.txt
# beside this script, together with R's example data sets as CSV files, so
# that the tests compare against them without R.  R never runs in CI.
#
#   cd tests/data && Rscript r_references.R > r_references.txt
#
# The Puromycin rows are read from examples/puromycin.csv (the raw data of
# both series: conc in ppm, rate in counts/min^2, state treated or
# untreated; the same rows as R's Puromycin).
options(digits = 15, warn = 1)

# nls's relative-offset convergence test, far tighter than its default 1e-5:
# each fit takes the tightest of these that it reaches (the floor depends on
# the problem's rounding noise); the sum of squares is quadratic in the
# offset, so even 1e-7 leaves it exact to about 1e-14.
TOLS <- c(1e-10, 1e-9, 1e-8, 1e-7)

# nls(formula, ...) at the tightest tolerance of TOLS that it reaches; the
# tolerance used is kept in the fit as $tol_used.
tight_nls <- function(formula, ...) {
  for (tol in TOLS) {
    # do.call puts the values themselves into the call, so that nls finds
    # weights given here (it looks a weights expression up in its caller).
    control <- nls.control(maxiter = 1000, tol = tol, minFactor = 1e-12)
    fit <- tryCatch(do.call(nls, c(list(formula), list(...), list(control = control))),
                    error = function(e) NULL)
    if (!is.null(fit)) {
      fit$tol_used <- tol
      return(fit)
    }
  }
  stop("no tolerance of TOLS reached")
}

out <- function(...) cat(sprintf(...), sep = "")
num <- function(v) sprintf("%.15g", v)
line <- function(label, v) out("%s %s\n", label, paste(num(v), collapse = " "))

# Gauss-Newton steps on a converged fit (its nlsModel is changed in place),
# at most 100, until a step is below 1e-12 of every standard error: nls stops
# on its relative offset, which leaves the estimates exact to only 7 to 9
# digits.  The size of the last step, in standard errors, is kept in
# $last_step.
polish <- function(fit) {
  m <- fit$m
  se <- sqrt(diag(vcov(fit)))
  last <- NA
  for (i in 1:100) {
    old <- m$getPars()
    before <- m$deviance()
    inc <- m$incr()
    last <- max(abs(inc / se))
    # Below a millionth of a standard error the sum of squares no longer
    # tells a better point from a worse one in double precision (it changes
    # by the square of the step); there the step is taken as it is.
    if (m$setPars(old + inc) || (last > 1e-6 && m$deviance() > before)) {
      m$setPars(old)
      break
    }
    if (last < 1e-12) break
  }
  fit$last_step <- last
  fit
}

# The fit of y ~ expr with exact derivatives: deriv() turns expr into a
# function that returns its gradient too, which nls then uses in place of
# forward differences (those would limit the estimates and the standard
# errors to about 8 digits).  Fitted at the tightest tolerance, then polished.
exact_nls <- function(formula, start, ...) {
  rhs <- formula[[3]]
  params <- names(start)
  args <- c(params, setdiff(all.vars(rhs), params))
  env <- new.env(parent = globalenv())
  env$model_with_gradient <- deriv(rhs, params, function.arg = args)
  f <- call("~", formula[[2]], as.call(c(as.name("model_with_gradient"), lapply(args, as.name))))
  f <- eval(f)
  environment(f) <- env
  polish(tight_nls(f, start = start, ...))
}

# The profile interval of one parameter found by root finding: the other
# parameters are refitted with it held, and the interval ends where the
# profile t statistic sign(b - b^) sqrt(S(b) - S^) / s reaches the t
# quantile.  This uses base R only (R's confint on an nls fit goes through
# MASS's spline interpolation of a coarse profile).
profile_interval <- function(fit, formula, data, weights, name, level = 0.95) {
  est <- coef(fit)
  s2 <- deviance(fit) / df.residual(fit)
  q <- qt((1 + level) / 2, df.residual(fit))
  se <- sqrt(diag(vcov(fit)))[name]
  rss_at <- function(b) {
    rest <- est[names(est) != name]
    env <- list(b)
    names(env) <- name
    held <- do.call(substitute, list(formula[[3]], env))
    f <- as.formula(call("~", formula[[2]], held))
    args <- list(f, data = data, start = as.list(rest))
    if (!is.null(weights)) args$weights <- weights
    deviance(do.call(tight_nls, args))
  }
  tau <- function(b) sign(b - est[name]) * sqrt(max(rss_at(b) - deviance(fit), 0) / s2)
  # Each end is bracketed by stepping out from the estimate, half a standard
  # error at a time, until the statistic passes the quantile.
  end_at <- function(side) {
    inner <- est[name]
    outer <- est[name] + side * 0.5 * se
    while (side * tau(outer) < q) {
      inner <- outer
      outer <- outer + side * 0.5 * se
    }
    uniroot(function(b) tau(b) - side * q, sort(c(inner, outer)), tol = 1e-13)$root
  }
  c(end_at(-1), end_at(1))
}

report_fit <- function(title, fit, formula = NULL, data = NULL, weights = NULL) {
  out("== %s\n", title)
  est <- coef(fit)
  se <- sqrt(diag(vcov(fit)))
  out("parameters %s\n", paste(names(est), collapse = " "))
  line("estimates", est)
  line("standard_errors", se)
  line("rss", deviance(fit))
  out("df %d\n", as.integer(df.residual(fit)))
  line("sigma", summary(fit)$sigma)
  if (!is.null(fit$tol_used)) out("tol %g\n", fit$tol_used)
  if (!is.null(fit$last_step)) out("last_step_in_se %.3g\n", fit$last_step)
  if (!is.null(fit$r_default)) line("r_default", fit$r_default)
  if (!is.null(formula)) {
    w <- confint.default(fit, level = 0.95)
    for (p in names(est)) line(sprintf("wald95 %s", p), w[p, ])
    for (p in names(est))
      line(sprintf("profile95 %s", p), profile_interval(fit, formula, data, weights, p))
    # R's own profile refits at the fit's tolerance; it gets the default.
    args <- list(formula, data = data, start = as.list(est))
    if (!is.null(weights)) args$weights <- weights
    ci <- tryCatch(suppressMessages(confint(do.call(nls, args), level = 0.95)),
                   error = function(e) conditionMessage(e))
    if (is.character(ci)) {
      out("confint_nls unavailable: %s\n", gsub("\n", " ", ci))
    } else {
      for (p in names(est)) line(sprintf("confint_nls95 %s", p), ci[p, ])
    }
  }
  out("\n")
}


pur <- read.csv("../../examples/puromycin.csv")
treated <- pur[pur$state == "treated", ]
out("# R %s.  Fits use exact derivatives (deriv, or the self-starting model's\n",
    paste(R.version$major, R.version$minor, sep = "."))
out("# own); tol: the relative-offset tolerance nls reached; last_step_in_se: the\n")
out("# last Gauss-Newton step of the polish after it, in standard errors.\n")
out("# wald95: confint.default (estimate -/+ z(0.975) * se).  profile95: the exact\n")
out("# profile-t interval by root finding (t quantile on df).  confint_nls95: R's\n")
out("# confint on the nls fit, which interpolates MASS's profile by a spline.\n\n")

# (a) Michaelis-Menten on the treated rows, raw scale.
mm <- rate ~ Vm * conc / (K + conc)
fit_a <- exact_nls(mm, data = treated, start = list(Vm = 200, K = 0.05))
report_fit("michaelis-menten treated puromycin", fit_a, mm, treated)

# (b) The same, weighted by 1/sd^2 with sd = 5 % of the rate.
wts <- 1 / (0.05 * treated$rate)^2
fit_b <- exact_nls(mm, data = treated, start = list(Vm = 200, K = 0.05), weights = wts)
out("# weights 1/(0.05 rate)^2; rss is the weighted sum of squares\n")
report_fit("michaelis-menten treated puromycin weighted", fit_b, mm, treated, wts)

# (c) Both series: K shared against K per series (indicator t = 1 for treated).
both <- pur
both$t <- as.numeric(both$state == "treated")
shared <- rate ~ (Vt * t + Vu * (1 - t)) * conc / (K + conc)
separate <- rate ~ (Vt * t + Vu * (1 - t)) * conc / ((Kt * t + Ku * (1 - t)) + conc)
fit_s <- exact_nls(shared, data = both, start = list(Vt = 200, Vu = 160, K = 0.05))
fit_p <- exact_nls(separate, data = both, start = list(Vt = 200, Vu = 160, Kt = 0.05, Ku = 0.05))
report_fit("puromycin both series K shared", fit_s)
report_fit("puromycin both series K separate", fit_p)
a <- anova(fit_s, fit_p)
out("== anova shared against separate\n")
line("F", a[2, "F value"])
out("df1 %d\n", as.integer(a[2, "Df"]))
out("df2 %d\n", as.integer(a[2, "Res.Df"]))
line("p", a[2, "Pr(>F)"])
for (m in list(list("shared", fit_s), list("separate", fit_p))) {
  f <- m[[2]]
  k <- length(coef(f)) + 1  # the parameters and the residual variance
  n <- nobs(f)
  line(sprintf("AIC %s", m[[1]]), AIC(f))
  line(sprintf("AICc %s", m[[1]]), AIC(f) + 2 * k * (k + 1) / (n - k - 1))
  line(sprintf("BIC %s", m[[1]]), BIC(f))
  line(sprintf("logLik %s", m[[1]]), as.numeric(logLik(f)))
}
out("\n")

# (d) Delta-method bands of the treated fit at five concentrations.
out("== bands of michaelis-menten treated puromycin, level 0.95\n")
xs <- c(0.02, 0.05, 0.2, 0.5, 1.1)
b <- coef(fit_a)
V <- vcov(fit_a)
s <- summary(fit_a)$sigma
q <- qt(0.975, df.residual(fit_a))
line("t_quantile", q)
out("columns x fitted se_fit conf_lo conf_hi pred_lo pred_hi\n")
for (x in xs) {
  yhat <- b[["Vm"]] * x / (b[["K"]] + x)
  g <- c(x / (b[["K"]] + x), -b[["Vm"]] * x / (b[["K"]] + x)^2)
  sef <- sqrt(drop(t(g) %*% V %*% g))
  sep <- sqrt(sef^2 + s^2)
  line("band", c(x, yhat, sef, yhat - q * sef, yhat + q * sef, yhat - q * sep, yhat + q * sep))
}
out("\n")

# (e) R's self-starting models on the data sets R's own examples fit them to;
# the data go to CSV files beside this script.
save <- function(df, file) write.csv(df, file, row.names = FALSE)
chick1 <- ChickWeight[ChickWeight$Chick == 1, c("Time", "weight")]
chick6 <- ChickWeight[ChickWeight$Chick == 6 & ChickWeight$Time > 0, c("Time", "weight")]
lob329 <- Loblolly[Loblolly$Seed == "329", c("age", "height")]
co2qn1 <- CO2[CO2$Plant == "Qn1", c("conc", "uptake")]
indo1 <- Indometh[Indometh$Subject == 1, c("time", "conc")]
dnase1 <- DNase[DNase$Run == 1, c("conc", "density")]
dnase1$log_conc <- sprintf("%.17g", log(dnase1$conc))  # all the digits of the double
save(chick1, "chickweight_1.csv")
save(chick6, "chickweight_6.csv")
save(lob329, "loblolly_329.csv")
save(co2qn1, "co2_qn1.csv")
save(indo1, "indometh_1.csv")
save(dnase1[, c("conc", "log_conc", "density")], "dnase_1.csv")
out("# Self-starting models: data in the CSV files named (R's data sets).  Each is\n")
out("# R's default fit from the self-start (its estimates on the line r_default),\n")
out("# then polished by Gauss-Newton steps on the model's own exact gradient.\n\n")
ss <- list(
  list("michaelis-menten SSmicmen examples/puromycin.csv state==treated x=conc y=rate",
       nls(rate ~ SSmicmen(conc, Vm, K), data = Puromycin[Puromycin$state == "treated", ])),
  list("logistic SSlogis chickweight_1.csv x=Time y=weight",
       nls(weight ~ SSlogis(Time, Asym, xmid, scal), data = chick1)),
  list("logistic4 SSfpl chickweight_1.csv x=Time y=weight",
       nls(weight ~ SSfpl(Time, A, B, xmid, scal), data = chick1)),
  list("asymptotic SSasymp loblolly_329.csv x=age y=height",
       nls(height ~ SSasymp(age, Asym, R0, lrc), data = lob329)),
  list("asymptotic-origin SSasympOrig loblolly_329.csv x=age y=height",
       nls(height ~ SSasympOrig(age, Asym, lrc), data = lob329)),
  list("asymptotic-offset SSasympOff co2_qn1.csv x=conc y=uptake",
       nls(uptake ~ SSasympOff(conc, Asym, lrc, c0), data = co2qn1)),
  list("biexponential SSbiexp indometh_1.csv x=time y=conc",
       nls(conc ~ SSbiexp(time, A1, lrc1, A2, lrc2), data = indo1)),
  list("gompertz SSgompertz dnase_1.csv x=log_conc y=density",
       nls(density ~ SSgompertz(log(conc), Asym, b2, b3), data = dnase1)),
  list("weibull SSweibull chickweight_6.csv x=Time y=weight",
       nls(weight ~ SSweibull(Time, Asym, Drop, lrc, pwr), data = chick6)),
  # R has no self-starting Hill model: a plain nls from a start near the fit.
  list("hill (no R self-start; nls from Vm=200 K=0.06 n=1) examples/puromycin.csv state==treated",
       exact_nls(rate ~ Vm * conc^n / (K^n + conc^n),
                 data = Puromycin[Puromycin$state == "treated", ],
                 start = list(Vm = 200, K = 0.06, n = 1)))
)
for (m in ss) {
  fit0 <- m[[2]]
  if (is.null(fit0$tol_used)) {
    default <- coef(fit0)
    fit <- polish(fit0)
    fit$r_default <- default
  } else {
    fit <- fit0
  }
  report_fit(m[[1]], fit)
}

# (f) Weighted fits from a table with an sd column (puromycin_sd.csv: sd is
# 5 % of the rate, sdlog an sd of log10 of the rate), weights 1/sd^2.
# rss is chi-square; abs_standard_errors: the sd taken as known, vcov
# unscaled (vcov / sigma^2, scipy's absolute_sigma=True); abs_wald95:
# estimate -/+ z(0.975) * abs_standard_error; abs_profile95: where
# S(b) - S^ reaches z(0.975)^2 (the likelihood ratio with sigma known).
abs_profile_interval <- function(fit, formula, data, weights, name, level = 0.95) {
  est <- coef(fit)
  z <- qnorm((1 + level) / 2)
  se <- sqrt(diag(vcov(fit)) / summary(fit)$sigma^2)[name]
  rss_at <- function(b) {
    rest <- est[names(est) != name]
    env <- list(b)
    names(env) <- name
    held <- do.call(substitute, list(formula[[3]], env))
    f <- as.formula(call("~", formula[[2]], held))
    deviance(do.call(tight_nls, list(f, data = data, start = as.list(rest), weights = weights)))
  }
  tau <- function(b) sign(b - est[name]) * sqrt(max(rss_at(b) - deviance(fit), 0))
  end_at <- function(side) {
    inner <- est[name]
    outer <- est[name] + side * 0.5 * se
    while (side * tau(outer) < z) {
      inner <- outer
      outer <- outer + side * 0.5 * se
    }
    uniroot(function(b) tau(b) - side * z, sort(c(inner, outer)), tol = 1e-13)$root
  }
  c(end_at(-1), end_at(1))
}
report_absolute <- function(fit, formula, data, weights) {
  est <- coef(fit)
  se <- sqrt(diag(vcov(fit)) / summary(fit)$sigma^2)
  line("abs_standard_errors", se)
  for (p in names(est)) line(sprintf("abs_wald95 %s", p), est[[p]] + c(-1, 1) * qnorm(0.975) * se[[p]])
  for (p in names(est))
    line(sprintf("abs_profile95 %s", p), abs_profile_interval(fit, formula, data, weights, p))
}
pursd <- read.csv("puromycin_sd.csv")
tsd <- pursd[pursd$state == "treated", ]
w_sd <- 1 / tsd$sd^2
fit_f <- exact_nls(mm, data = tsd, start = list(Vm = 200, K = 0.05), weights = w_sd)
out("# (f) weighted fits from puromycin_sd.csv, weights 1/sd^2\n")
report_fit("michaelis-menten puromycin_sd.csv state==treated sd=sd", fit_f, mm, tsd, w_sd)
report_absolute(fit_f, mm, tsd, w_sd)
out("\n")
lsd <- data.frame(x = log10(tsd$conc), y = log10(tsd$rate))
w_log <- 1 / tsd$sdlog^2
plateau <- y ~ p1 - log(1 + exp(2.3026 * (p2 - x))) / 2.3026
fit_g <- exact_nls(plateau, data = lsd, start = list(p1 = 2.3, p2 = -1.2), weights = w_log)
report_fit("plateau puromycin_sd.csv state==treated log10 both sd=sdlog", fit_g, plateau, lsd, w_log)
report_absolute(fit_g, plateau, lsd, w_log)
out("\n")
