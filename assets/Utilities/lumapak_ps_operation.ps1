# The engine's PowerShell operation launcher, shared by every manager that runs its operations
# through PowerShell. Started as
#
#   pwsh.exe -NoProfile -ExecutionPolicy Bypass -File lumapak_ps_operation.ps1 plain <command> [<word>...]
#
# it runs the command with the words as its arguments, each word passed as it came (never parsed
# as PowerShell code again), and exits with the command's outcome: a native program's exit code,
# else 0 for success and 1 for failure. The words are bound through a hashtable of named
# parameters and a list of positional ones: "-Name:value" names a value ("$true" and "$false" as
# the booleans), "-Name" takes the next word as its value unless that begins with "-" (then, or
# at the end, it is a switch), and any other word is positional. When the command is denied access to a path, it writes the
# line "Lumapak: the operation was denied access to a path." to its output before it fails.

$ErrorActionPreference = 'Stop'
$deniedLine = 'Lumapak: the operation was denied access to a path.'

if ($args.Count -lt 2 -or $args[0] -ne 'plain') {
    [Console]::Error.WriteLine('usage: lumapak_ps_operation.ps1 plain <command> [<word>...]')
    exit 2
}

$command = [string]$args[1]
$named = @{}
$positional = @()
$index = 2
while ($index -lt $args.Count) {
    $word = [string]$args[$index]
    $index++
    if ($word -match '^-([A-Za-z][A-Za-z0-9_]*)(:(.*))?$') {
        $parameter = $Matches[1]
        if ($Matches[2]) {
            $value = $Matches[3]
            if ($value -eq '$true') { $value = $true } elseif ($value -eq '$false') { $value = $false }
            $named[$parameter] = $value
        } elseif ($index -lt $args.Count -and -not ([string]$args[$index]).StartsWith('-')) {
            $named[$parameter] = [string]$args[$index]
            $index++
        } else {
            $named[$parameter] = $true
        }
    } else {
        $positional += $word
    }
}

function Test-AccessDenied($record) {
    $exception = $record.Exception
    while ($null -ne $exception) {
        if ($exception -is [System.UnauthorizedAccessException]) {
            return $true
        }
        $exception = $exception.InnerException
    }
    return $record.CategoryInfo.Category -eq [System.Management.Automation.ErrorCategory]::PermissionDenied
}

try {
    $global:LASTEXITCODE = 0
    & $command @positional @named
    $succeeded = $?
    if ($LASTEXITCODE -ne 0) {
        exit $LASTEXITCODE
    }
    if (-not $succeeded) {
        exit 1
    }
    exit 0
} catch {
    if (Test-AccessDenied $_) {
        Write-Output $deniedLine
    }
    [Console]::Error.WriteLine(($_ | Out-String).Trim())
    exit 1
}
